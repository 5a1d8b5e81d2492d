#pragma once
// Makes permission bits count for this thread while it lives. Tests run as
// root in CI, and root passes every permission check through the DAC
// capabilities; dropping them from the effective set (they stay permitted)
// lets a chmod 000 fixture fail as it would for a user. Restored on exit.
//
// Windows has no permission bits: a chmod 000 fixture changes nothing there,
// and both guards say they are not active, with the reason.
#ifndef _WIN32
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace conferexml::testing {

// Why permission bits cannot be made to count on this system.
inline const char* permissions_skip_reason() {
#ifdef _WIN32
    return "Windows has no permission bits (a chmod 000 folder stays readable)";
#else
    return "permissions do not count here";
#endif
}

#ifdef _WIN32

class PermissionGuard {
  public:
    bool active() const { return false; }
};

class UnprivilegedChildren {
  public:
    bool active() const { return false; }
};

#else

class PermissionGuard {
  public:
    PermissionGuard() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        if (syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
        dropped_ = active_;
    }
    ~PermissionGuard() {
        if (dropped_) {
            syscall(SYS_capset, &header_, saved_);
        }
    }
    PermissionGuard(const PermissionGuard&) = delete;
    PermissionGuard& operator=(const PermissionGuard&) = delete;

    // False when permissions cannot be made to count (the test should skip).
    bool active() const { return active_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
    bool dropped_ = false;
};

// Makes permission bits count for the programs this thread starts while it
// lives (the command-line tool under test). Dropped capabilities come back
// to root at exec; with SECBIT_NOROOT the new program gets none, so a
// chmod 000 folder cannot be listed by it, as for a user. Restored on exit.
class UnprivilegedChildren {
  public:
    UnprivilegedChildren() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        saved_ = prctl(PR_GET_SECUREBITS);
        active_ = saved_ >= 0 && prctl(PR_SET_SECUREBITS, saved_ | SECBIT_NOROOT) == 0;
        changed_ = active_;
    }
    ~UnprivilegedChildren() {
        if (changed_) {
            prctl(PR_SET_SECUREBITS, saved_);
        }
    }
    UnprivilegedChildren(const UnprivilegedChildren&) = delete;
    UnprivilegedChildren& operator=(const UnprivilegedChildren&) = delete;

    // False when it cannot be done here (the test should skip).
    bool active() const { return active_; }

  private:
    int saved_ = 0;
    bool active_ = false;
    bool changed_ = false;
};

#endif

}  // namespace conferexml::testing
