/*
 * Turns the query's errors into display text and, where the error carries one, into an HRESULT.
 */
#include <sonoquery/error.hpp>

namespace sonoquery {

std::string CategoryError::display_text() const {
    return "stream category " + std::to_string(static_cast<int>(category)) + " has no media category";
}

std::string display_text(const QueryError& error) {
    return std::visit([](const auto& e) { return e.display_text(); }, error);
}

// Only the WindowsError, DeviceError and ClientError alternatives yield a code; any other
// alternative gives nullopt.
std::optional<HRESULT> code_of(const QueryError& error) {
    if (const auto* failed = std::get_if<platform::WindowsError>(&error)) return failed->code();
    if (const auto* device = std::get_if<win_audio_device::DeviceError>(&error)) return device->code();
    if (const auto* client = std::get_if<win_audio_device::ClientError>(&error)) return client->code();
    return std::nullopt;
}

} // namespace sonoquery
