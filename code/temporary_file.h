// The temporary file that an output is written to, one at a time, and its
// life on each system: created where nothing stands, removed by an
// interrupt until it is put in place or removed, flushed to the disk,
// renamed over the output's name. Paths are UTF-8 (on Windows WTF-8).
#ifndef IMA_ADPCM_TEMPORARY_FILE_H
#define IMA_ADPCM_TEMPORARY_FILE_H

#include <cstdio>
#include <string>

namespace platform {

// Creates it for binary writing, failing if anything stands at the path (a
// file or a link, which is never followed). From then on, until it is put
// in place or removed, an interrupt removes it: Ctrl-C, closing the console,
// and on POSIX every signal that would end the program and can be caught;
// interrupts that come while it is created wait until that holds. A write
// past a file-size limit fails like a full disk. On POSIX it is readable by
// its owner alone while it is written. On Windows, others may read it, but
// only if they let it be renamed and deleted while they do.
std::FILE* CreateTemporary(const std::string& path);

// Flushes the temporary file to the disk, closes it and renames it over
// `path`, replacing whatever stands there as a whole; on any failure the
// temporary file is removed. False on failure. On POSIX, before the rename,
// it gets its final permissions, as a courtesy that never fails the
// conversion: those of an earlier output that is a regular file (its mode,
// group and ACL), else those of any new file in the folder; after the
// rename the folder is flushed too, so that the new name lasts. On Windows
// it keeps what it was created with: its folder's permissions, as any new
// file there.
bool PutTemporaryInPlace(std::FILE* file, const std::string& temporary, const std::string& path);

// Closes and removes the temporary file.
void RemoveTemporary(std::FILE* file, const std::string& temporary);

}  // namespace platform

#endif
