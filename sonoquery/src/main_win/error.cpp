#include <sonoquery/error.hpp>

namespace sonoquery {

std::string CategoryError::display_text() const {
    return "stream category " + std::to_string(static_cast<int>(category)) + " has no media category";
}

std::string display_text(const QueryError& error) {
    return std::visit([](const auto& e) { return e.display_text(); }, error);
}

} // namespace sonoquery
