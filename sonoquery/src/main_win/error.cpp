#include <sonoquery/error.hpp>

namespace sonoquery {

std::string display_text(const QueryError& error) {
    return std::visit([](const auto& e) { return e.display_text(); }, error);
}

} // namespace sonoquery
