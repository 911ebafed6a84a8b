// The browser page's in-memory file system grows a file by an eighth of its
// size at a time once it passes 1 MiB, copying all of it each time: for a
// file that will grow long the program says how long, and the room for it
// is made once. (The file is flushed first: the file system's first write
// into an empty file would replace the room with a buffer of its own size.)
mergeInto(LibraryManager.library, {
    ima_adpcm_reserve_space__deps: ['$FS', '$MEMFS'],
    ima_adpcm_reserve_space: function (fd, bytes) {
        var stream = FS.getStream(fd);
        if (stream && FS.isFile(stream.node.mode) && stream.node.mount.type === MEMFS) {
            MEMFS.expandFileStorage(stream.node, bytes);
        }
    },
});
