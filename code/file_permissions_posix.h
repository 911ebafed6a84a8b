// The permissions that a new output takes on before it is put in place, on
// POSIX systems: those of the earlier output it replaces, as editors hand
// them on when they save, or else those of any new file in its folder.
#ifndef IMA_ADPCM_FILE_PERMISSIONS_POSIX_H
#define IMA_ADPCM_FILE_PERMISSIONS_POSIX_H

#include <string>

namespace platform {

// Gives the open file `fd`, which will be renamed to `path`, its final
// permissions:
// - where `path` is a regular file, its group (where the user may set it)
//   and its access ACL, or without one its mode;
// - else the mode of any new file in that folder: 0666 less the umask, or
//   what the folder's default ACL gives new files.
// A courtesy: what the file system refuses (vfat, some shares) is let be,
// and the file keeps the mode it was created with.
void GiveFinalPermissions(int fd, const std::string& path);

// The folder that holds `path`: "." for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace platform

#endif
