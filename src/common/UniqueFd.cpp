#include "common/UniqueFd.h"

#include <unistd.h>

namespace torvik {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd)
        (void)::close(fd_); // nothing was written through it that a failure could lose
    fd_ = fd;
}

int UniqueFd::Close() {
    if (fd_ < 0)
        return 0;
    return ::close(Release());
}

} // namespace torvik
