// The page's worker: it runs the program, compiled to WebAssembly, once for
// each file, exactly as if the file had been dropped onto the program's icon:
// a fresh instance of the program, the file's path as its only argument, and
// the end of the input where a message would wait for Enter. The file is read
// where it lies (WORKERFS), never copied; the output is written in memory and
// handed to the page.
//
// Before this script, the assembled page puts the program's own JavaScript
// (createDecoder) and its WebAssembly, in base64 (decoderWasm).
/* global createDecoder, decoderWasm */
'use strict';

// Larger inputs are refused before they are read: their output (up to four
// times as long) and its copy for the download would not fit the memory that
// a browser gives a page.
const kLargestInput = 256 * 1024 * 1024;
const kTooLarge = 'This file is larger than 256 MiB, too large to convert in a browser. ' +
    'The program for Windows or Linux converts it.';
const kOutOfMemory = 'The browser ran out of memory converting this file. ' +
    'The program for Windows or Linux converts it.';

const compiled = WebAssembly.compile(Uint8Array.from(atob(decoderWasm), (c) => c.charCodeAt(0)));

// WORKERFS reads each piece that the program asks for (64 KiB at most) with a
// FileReaderSync call of its own, which takes about a millisecond however
// small the piece: the file is read 4 MiB at a time instead, the last such
// piece kept. A file the browser cannot read (a folder dropped, a file gone
// since) is an I/O error to the program, as on a disk.
const kEIO = 29;  // emscripten's errno for an I/O error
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

// One run of the program on `file`: what it printed, its exit status, and
// its output file, if it wrote one.
async function run(file) {
    const printed = [];
    const program = await createDecoder({
        instantiateWasm(imports, receive) {
            compiled.then((module) => WebAssembly.instantiate(module, imports)).then(receive);
            return {};
        },
        preRun: [(module) => module.FS.init(() => null, (c) => printed.push(c), () => {})],
    });
    const FS = program.FS;
    // The file where it lies, and beside a link to it the folder for the
    // output: the program writes Dec_<name>.wav beside its argument.
    readInLargePieces(FS);
    FS.mkdir('/dropped');
    FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/dropped');
    FS.mkdir('/here');
    FS.symlink('/dropped/' + file.name, '/here/' + file.name);
    const status = program.callMain(['/here/' + file.name]);
    const result = { status, printed: new TextDecoder().decode(new Uint8Array(printed)) };
    for (const name of FS.readdir('/here')) {
        if (name === '.' || name === '..' || name === file.name) continue;
        const node = FS.lookupPath('/here/' + name).node;
        result.outputName = name;
        result.output = new Blob([node.contents.subarray(0, node.usedBytes)], { type: 'audio/wav' });
    }
    return result;
}

async function convert(file) {
    if (file.size > kLargestInput) return { message: kTooLarge };
    try {
        return await run(file);
    } catch (error) {
        if (error instanceof RangeError) return { message: kOutOfMemory };
        return { message: 'The converter failed: ' + error };
    }
}

// One file after the other, in the order they came.
let queue = Promise.resolve();
onmessage = ({ data }) => {
    queue = queue.then(() => convert(data.file)).then((result) => postMessage({ id: data.id, ...result }));
};
