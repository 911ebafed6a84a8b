#include "temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_permissions_posix.h"
#include "signals_posix.h"

namespace platform {

namespace {

// Waits until what was written to the file is on the disk. A file system
// that cannot do that (EINVAL) has nothing to wait for.
bool Sync(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;
}

// Flushes the folder that holds `path`, so that a new name in it lasts. The
// file is in place already: a failure here fails nothing.
void SyncFolder(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) {
        // some file systems do not flush folders
    }
    close(fd);
}

}  // namespace

std::FILE* CreateTemporary(const std::string& path) {
    CatchEndingSignals();
    // Created and armed at once: a signal in between would leave it behind.
    SignalsHeld held;
    // For the owner alone until it is complete: the output may be private.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    Arm(path);
    return file;
}

bool PutTemporaryInPlace(std::FILE* file, const std::string& temporary, const std::string& path) {
    // Some C runtimes report a failed final flush only through the stream's
    // error state, not through fclose.
    bool done = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (done) GiveFinalPermissions(fileno(file), path);
    // On the disk before it replaces anything: after a crash the output's
    // name holds the earlier output or the complete new one.
    done = done && Sync(fileno(file));
    done = std::fclose(file) == 0 && done;
    {
        // Renamed and disarmed at once: a signal in between would remove
        // whatever comes to stand at the temporary name after the rename.
        SignalsHeld held;
        done = done && std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!done) unlink(temporary.c_str());
        Disarm();
    }
    if (done) SyncFolder(path);
    return done;
}

void RemoveTemporary(std::FILE* file, const std::string& temporary) {
    std::fclose(file);
    SignalsHeld held;
    unlink(temporary.c_str());
    Disarm();
}

}  // namespace platform
