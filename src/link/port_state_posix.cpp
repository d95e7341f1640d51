#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "link/open_failure.h"
#include "link/port_holders.h"
#include "link/port_state.h"
#include "link/system_error.h"

namespace marovel {
namespace {

PortState Unavailable(PortAvailability availability, LinkFailureStage stage,
                      const std::string& path, int error) {
    PortState state;
    state.availability = availability;
    state.reason.stage = stage;
    state.reason.port = path;
    state.reason.error = SystemError(error);
    return state;
}

}  // namespace

PortState ReadPortState(const std::string& path, const std::string& procRoot) {
    struct stat node;
    if (stat(path.c_str(), &node) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Unavailable(PortAvailability::kGone, LinkFailureStage::kNotFound, path, errno);
        }
        if (errno == EACCES) {
            // A folder on the way may not be entered: there is no group to name.
            return Unavailable(PortAvailability::kNoPermission, LinkFailureStage::kNoPermission,
                               path, errno);
        }
        return {};  // cannot be looked at: an open would tell, a listing does not
    }
    // access() asks with the real user and groups, as an open by this user would.
    if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        PortState state = Unavailable(PortAvailability::kNoPermission,
                                      LinkFailureStage::kNoPermission, path, EACCES);
        DescribeMissingPermission(path.c_str(), state.reason);
        return state;
    }
    if (S_ISCHR(node.st_mode)) {
        const PortHolders holders = FindPortHolders(node.st_rdev, procRoot);
        if (!holders.processes.empty()) {
            PortState state =
                Unavailable(PortAvailability::kBusy, LinkFailureStage::kBusy, path, 0);
            DescribeHolders(holders, state.reason);
            return state;
        }
    }
    return {};
}

}  // namespace marovel
