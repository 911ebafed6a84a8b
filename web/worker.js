// The page's worker: it runs the program, compiled to WebAssembly, once for
// each file, exactly as if the file had been dropped onto the program's icon:
// a fresh instance of the program, the file's path as its only argument, and
// the end of the input where a message would wait for Enter. The file is read
// where it lies (WORKERFS), never copied; the output is handed to the page as
// the parts of a Blob, as they are written. Where this worker may not read
// the file (WebKit's, on a page opened from disk), the page reads it and hands
// over its bytes.
//
// Before this script, the assembled page puts the program's own JavaScript
// (createDecoder) and its WebAssembly, in base64 (decoderWasm).
/* global createDecoder, decoderWasm */
'use strict';

const kOutOfMemory = 'The browser ran out of memory converting this file. ' +
    'The program for Windows or Linux converts it.';

const compiled = WebAssembly.compile(Uint8Array.from(atob(decoderWasm), (c) => c.charCodeAt(0)));

// emscripten's numbers for the errors the program is given.
const kEIO = 29;
const kENAMETOOLONG = 37;

// WORKERFS reads each piece that the program asks for (64 KiB at most) with a
// FileReaderSync call of its own, which takes about a millisecond however
// small the piece: the file is read 4 MiB at a time instead, the last such
// piece kept. A file the browser cannot read (a folder dropped, a file gone
// since) is an I/O error to the program, as on a disk.
function readInLargePieces(FS) {
    const WORKERFS = FS.filesystems.WORKERFS;
    const kPiece = 4 << 20;
    let piece = null;  // { blob, at, bytes }
    WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
        const blob = stream.node.contents;
        const count = Math.max(0, Math.min(length, stream.node.size - position));
        if (count === 0) return 0;
        if (!piece || piece.blob !== blob || position < piece.at || position + count > piece.at + piece.bytes.length) {
            let bytes;
            try {
                bytes = WORKERFS.reader.readAsArrayBuffer(blob.slice(position, position + Math.max(kPiece, count)));
            } catch (error) {
                throw new FS.ErrnoError(kEIO);
            }
            piece = { blob, at: position, bytes: new Uint8Array(bytes) };
        }
        const got = Math.min(count, piece.at + piece.bytes.length - position);
        buffer.set(piece.bytes.subarray(position - piece.at, position - piece.at + got), offset);
        return got;
    };
}

// Names are at most 255 bytes long, as on the disks the program writes to:
// an output whose name is longer cannot be made, and the program says so.
function limitNames(FS) {
    const tooLong = (path) => new TextEncoder().encode(path.slice(path.lastIndexOf('/') + 1)).length > 255;
    const mknod = FS.mknod;
    FS.mknod = (path, mode, dev) => {
        if (tooLong(path)) throw new FS.ErrnoError(kENAMETOOLONG);
        return mknod(path, mode, dev);
    };
    const rename = FS.rename;
    FS.rename = (from, to) => {
        if (tooLong(to)) throw new FS.ErrnoError(kENAMETOOLONG);
        return rename(from, to);
    };
}

// The output is handed to the page as a Blob made of parts as they are
// written, never copied whole: what is written past the output's first
// 64 KiB gathers into 4 MiB parts (a Blob part each, for some browsers make
// each part through their main process), and the first 64 KiB, where the
// program patches the sizes at the end, stay an array until then. Files in
// `folder` are kept so; the program only appends to them and writes into
// their header.
const kPatched = 1 << 16;
const kPart = 4 << 20;
function writeAsBlobParts(FS, folder) {
    const MEMFS = FS.filesystems.MEMFS;
    const fileOps = MEMFS.ops_table.file.stream;  // what every MEMFS file's stream does
    const write = fileOps.write;
    const kept = new Map();  // node: { head, size, parts }
    fileOps.write = (stream, buffer, offset, length, position, canOwn) => {
        if (!stream.path.startsWith(folder)) return write(stream, buffer, offset, length, position, canOwn);
        let file = kept.get(stream.node);
        if (!file) {
            file = { head: new Uint8Array(kPatched), size: 0, parts: [], part: new Uint8Array(kPart), inPart: 0 };
            kept.set(stream.node, file);
        }
        const inHead = Math.max(0, Math.min(length, kPatched - position));
        if (inHead > 0) file.head.set(buffer.subarray(offset, offset + inHead), position);
        if (inHead < length) {
            // Past the first 64 KiB, only appended to.
            if (position + inHead !== Math.max(file.size, kPatched)) throw new FS.ErrnoError(kEIO);
            for (let at = offset + inHead, end = offset + length; at < end;) {
                const take = Math.min(end - at, kPart - file.inPart);
                file.part.set(buffer.subarray(at, at + take), file.inPart);
                file.inPart += take;
                at += take;
                if (file.inPart === kPart) {
                    file.parts.push(new Blob([file.part]));
                    file.inPart = 0;
                }
            }
        }
        file.size = Math.max(file.size, position + length);
        stream.node.usedBytes = file.size;
        return length;
    };
    return (node) => {
        const file = kept.get(node) || { head: new Uint8Array(0), size: 0, parts: [], part: null, inPart: 0 };
        const last = file.inPart ? [file.part.subarray(0, file.inPart)] : [];
        return new Blob([file.head.subarray(0, Math.min(file.size, kPatched)), ...file.parts, ...last],
            { type: 'audio/wav' });
    };
}

// Whether this worker may read the file: WebKit's worker from a page opened
// from disk may read no File at all.
function mayRead(file) {
    try {
        new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
        return true;
    } catch (error) {
        return false;
    }
}

// The bytes of a file this worker may not read, from the page: an
// ArrayBuffer, or null where the page could not read them either.
let bytesWanted = null;
function bytesFromPage(id) {
    return new Promise((resolve) => {
        bytesWanted = resolve;
        postMessage({ id, wantsBytes: true });
    });
}

// A fresh instance of the program, printing into `printed`. A failing
// instantiation (no room for another WebAssembly memory, say) rejects.
function instance(printed) {
    return new Promise((resolve, reject) => {
        createDecoder({
            instantiateWasm(imports, receive) {
                compiled.then((module) => WebAssembly.instantiate(module, imports)).then(receive, reject);
                return {};
            },
            preRun: [(module) => module.FS.init(() => null, (c) => printed.push(c), () => {})],
        }).then(resolve, reject);
    });
}

// One run of the program on `file` (or on `bytes`, its bytes, where given):
// what it printed, its exit status, and its output file, if it wrote one.
async function run(file, bytes) {
    const printed = [];
    const program = await instance(printed);
    const FS = program.FS;
    limitNames(FS);
    // The file where it lies, and beside a link to it the folder for the
    // output: the program writes Dec_<name>.wav beside its argument.
    FS.mkdir('/dropped');
    if (bytes === undefined) {
        readInLargePieces(FS);
        FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/dropped');
    } else if (bytes !== null) {
        FS.writeFile('/dropped/' + file.name, new Uint8Array(bytes), { canOwn: true });
    }
    // Where neither could read it, the link leads nowhere: the program
    // cannot open the file, and says so.
    FS.mkdir('/here');
    FS.symlink('/dropped/' + file.name, '/here/' + file.name);
    const outputOf = writeAsBlobParts(FS, '/here/');
    const status = program.callMain(['/here/' + file.name]);
    const result = { status, printed: new TextDecoder().decode(new Uint8Array(printed)) };
    for (const name of FS.readdir('/here')) {
        if (name === '.' || name === '..' || name === file.name) continue;
        result.outputName = name;
        result.output = outputOf(FS.lookupPath('/here/' + name).node);
    }
    return result;
}

async function convert(id, file) {
    try {
        return await run(file, mayRead(file) ? undefined : await bytesFromPage(id));
    } catch (error) {
        if (error instanceof RangeError) return { message: kOutOfMemory };
        return { message: 'The converter failed: ' + error };
    }
}

// One file at a time: the page sends the next once this one's result is in.
// While it converts one, the worker holds a lock named after it, which the
// browser lets go if the worker goes: the page learns so (see page.js).
onmessage = ({ data }) => {
    if ('bytes' in data) {
        if (bytesWanted) bytesWanted(data.bytes);
        bytesWanted = null;
        return;
    }
    const job = () => convert(data.id, data.file).then((result) => postMessage({ id: data.id, ...result }));
    if (!navigator.locks) {
        job();
        return;
    }
    navigator.locks.request(data.lock, () => {
        postMessage({ id: data.id, started: true });
        return job();
    });
};
