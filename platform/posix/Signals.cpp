#include "platform/Signals.h"

#include <signal.h>

namespace vok {

struct FileSizeSignalIgnored::Saved {
    struct sigaction action {};
};

FileSizeSignalIgnored::FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    auto saved = std::make_unique<Saved>();
    if (::sigaction(SIGXFSZ, &ignore, &saved->action) == 0) saved_ = std::move(saved);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
    if (saved_) ::sigaction(SIGXFSZ, &saved_->action, nullptr);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vok
