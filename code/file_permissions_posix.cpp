#include "file_permissions_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef IMA_ADPCM_HAVE_XATTR
#include <sys/xattr.h>
#endif

namespace platform {

namespace {

constexpr mode_t kNewFileMode = 0666;

// A POSIX ACL as Linux stores it in an extended attribute: a 4-byte version,
// then 8-byte entries of a 2-byte tag, 2-byte permissions and a 4-byte id.
const char* const kAccessAcl = "system.posix_acl_access";
const char* const kDefaultAcl = "system.posix_acl_default";
constexpr std::size_t kAclHeaderBytes = 4;
constexpr std::size_t kAclEntryBytes = 8;
enum AclTag : unsigned { kOwner = 0x01, kOwningGroup = 0x04, kMask = 0x10, kOthers = 0x20 };

// The attribute `name` of the file at `path` (not followed if a link);
// empty when there is none or it cannot be read.
std::vector<std::uint8_t> Attribute(const std::string& path, const char* name) {
#ifdef IMA_ADPCM_HAVE_XATTR
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
        if (size <= 0) return {};
        std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
        const ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
    }
#else
    (void)path;
    (void)name;
#endif
    return {};
}

bool SetAttribute(int fd, const char* name, const std::vector<std::uint8_t>& value) {
#ifdef IMA_ADPCM_HAVE_XATTR
    return fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
#else
    (void)fd;
    (void)name;
    (void)value;
    return false;
#endif
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The mode that creating a file with 0666 in `folder` gives it: less the
// umask, or, where the folder has a default ACL, only what that ACL grants
// the owner, the group class (its mask) and others. The umask then does
// not count.
mode_t NewFileMode(const std::string& folder) {
    const std::vector<std::uint8_t> acl = Attribute(folder, kDefaultAcl);
    if (acl.size() < kAclHeaderBytes) return kNewFileMode & ~CurrentUmask();
    mode_t owner = 0;
    mode_t group = 0;
    mode_t mask = 0;
    mode_t others = 0;
    bool masked = false;
    for (std::size_t at = kAclHeaderBytes; at + kAclEntryBytes <= acl.size(); at += kAclEntryBytes) {
        const unsigned tag = acl[at] | acl[at + 1] << 8;
        const auto permissions = static_cast<mode_t>((acl[at + 2] | acl[at + 3] << 8) & 07);
        if (tag == kOwner) owner = permissions;
        if (tag == kOwningGroup) group = permissions;
        if (tag == kMask) {
            mask = permissions;
            masked = true;
        }
        if (tag == kOthers) others = permissions;
    }
    return kNewFileMode & (owner << 6 | (masked ? mask : group) << 3 | others);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void GiveFinalPermissions(int fd, const std::string& path) {
    struct stat earlier {};
    if (lstat(path.c_str(), &earlier) != 0 || !S_ISREG(earlier.st_mode)) {
        if (fchmod(fd, NewFileMode(FolderOf(path))) != 0) {
            // refused: it stays as it was created
        }
        return;
    }
    if (fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
        // not a group of the user's: the new output keeps its own
    }
    // An ACL carries the mode bits with it.
    const std::vector<std::uint8_t> acl = Attribute(path, kAccessAcl);
    if (!acl.empty() && SetAttribute(fd, kAccessAcl, acl)) return;
    if (fchmod(fd, earlier.st_mode & 0777) != 0) {
        // refused: it stays as it was created
    }
}

}  // namespace platform
