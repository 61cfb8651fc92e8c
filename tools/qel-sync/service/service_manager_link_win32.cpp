#include "service/service_manager_link.hpp"

namespace qel::cli {

// Task Scheduler takes no states from the task it starts.
struct ServiceManagerLink::Socket {};

ServiceManagerLink::ServiceManagerLink() = default;
ServiceManagerLink::~ServiceManagerLink() = default;
bool ServiceManagerLink::connected() const {
    return false;
}
void ServiceManagerLink::send(std::string_view) const {}

bool stream_is_journal(int) {
    return false;
}

}  // namespace qel::cli
