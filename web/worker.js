// The page's worker: it runs the program, compiled to WebAssembly, once for
// each file, exactly as if the file had been dropped onto the program's icon:
// a fresh instance of the program, the file's path as its only argument, and
// the end of the input where a message would wait for Enter. The page reads
// the file ahead of the program and hands over its pieces (WORKERFS reads
// from them); the output goes to the page in parts as it is written, and
// becomes a Blob there.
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

// The page reads the file, ahead of the program, and hands over its bytes
// (transferred, not copied), a piece at a time: the first 256 KiB, so that
// the program starts at once, then 4 MiB each. While the program decodes one
// piece, the page reads the next four (a browser reads several pieces at
// once faster than one after the other). (The page reads, for its thread is
// free, where a worker's own reading makes no progress in some browsers
// while the worker is busy, and where WebKit's worker, on a page opened from
// disk, may read no file at all.) Where the bytes that the program asks for
// are not here yet, it waits for them: emscripten's Asyncify unwinds it,
// and takes it up again once they are, at the same call. It waits only at
// the start of a call that reads (fd_read), before the call has read
// anything, so that the call, taken up again, reads from where it stood. A
// file the browser cannot read (a folder dropped, a file gone since) is an
// I/O error to the program, as on a disk.
const kFirstPiece = 256 << 10;
const kPiece = 4 << 20;
const kAhead = 4;
const pieceAt = (position) => (position < kFirstPiece ? 0 :
    position - (position - kFirstPiece) % kPiece);
const pieceAfter = (at) => (at === 0 ? kFirstPiece : at + kPiece);
function readAhead() {
    let program = null;
    let file = null;
    let readPiece = null;
    const pieces = new Map();  // by where each starts: { done, settled, bytes }
    const want = (at) => {
        if (at >= file.size || pieces.has(at)) return pieces.get(at);
        const piece = { settled: false, bytes: null };
        piece.done = readPiece(at, Math.min(file.size, pieceAfter(at))).then(
            (bytes) => { piece.bytes = new Uint8Array(bytes); },
            () => {}).then(() => { piece.settled = true; });
        pieces.set(at, piece);
        return piece;
    };
    // What a read of `bytes` bytes of the file from `position` waits for:
    // nothing, where its pieces are here.
    const waitFor = (position, bytes) => {
        const first = pieceAt(position);
        const end = Math.min(file.size, position + bytes);
        const waiting = [];
        let at = first;
        for (; at < end; at = pieceAfter(at)) {
            const piece = want(at);
            if (!piece.settled) waiting.push(piece.done);
        }
        for (let ahead = 0; ahead < kAhead; ahead++, at = pieceAfter(at)) want(at);
        for (const before of pieces.keys()) if (before < first) pieces.delete(before);
        return waiting.length ? Promise.all(waiting) : null;
    };
    return {
        // Before the instance is made: the program's reads wait where they must.
        wrap(imports) {
            const key = Object.keys(imports.a).find((name) => imports.a[name].name === '_fd_read');
            if (!key) throw new Error('the program has no fd_read');
            const fdRead = imports.a[key];
            imports.a[key] = (fd, iov, iovcnt, pnum) => {
                const { FS, Asyncify, HEAPU32 } = program;
                const stream = FS.getStream(fd);
                let wait = null;
                if (file && stream && stream.node.contents === file) {
                    let bytes = 0;
                    for (let i = 0; i < iovcnt; i++) bytes += HEAPU32[(iov + 8 * i + 4) >> 2];
                    wait = waitFor(stream.position, bytes);
                }
                if (wait || Asyncify.state === Asyncify.State.Rewinding) {
                    Asyncify.handleSleep((wakeUp) => wait.then(() => wakeUp(0)));
                    if (Asyncify.state === Asyncify.State.Unwinding) return 0;
                }
                return fdRead(fd, iov, iovcnt, pnum);
            };
        },
        // Once it is made: WORKERFS reads from the pieces.
        attach(instance) {
            program = instance;
            const FS = program.FS;
            FS.filesystems.WORKERFS.stream_ops.read = (stream, buffer, offset, length, position) => {
                const count = Math.max(0, Math.min(length, stream.node.size - position));
                if (count === 0) return 0;
                const at = pieceAt(position);
                const piece = pieces.get(at);
                if (!piece || !piece.bytes) throw new FS.ErrnoError(kEIO);
                const got = Math.min(count, at + piece.bytes.length - position);
                buffer.set(piece.bytes.subarray(position - at, position - at + got), offset);
                return got;
            };
        },
        // The file to read, and how to read a piece of it.
        from(blob, how) {
            file = blob;
            readPiece = how;
        },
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

// The output is handed to the page as it is written, in parts that become
// the parts of a Blob there, never copied whole: what is written past the
// output's first 64 KiB gathers into 4 MiB parts, each sent (transferred) to
// the page once full, and the first 64 KiB, where the program patches the
// sizes at the end, and the last part stay here until then. Files in
// `folder` are kept so; the program only appends to them and writes into
// their header. `send(node, part, at)` sends a part of the file at `node`,
// which starts `at` bytes into the file.
// The page gives each part's memory back once it has made its Blob: memory
// used again costs far less than fresh memory.
const kPatched = 1 << 16;
const kPart = 4 << 20;
const givenBack = [];
function newPart() {
    return new Uint8Array(givenBack.pop() || new ArrayBuffer(kPart));
}
function writeInParts(FS, folder, send) {
    const MEMFS = FS.filesystems.MEMFS;
    const fileOps = MEMFS.ops_table.file.stream;  // what every MEMFS file's stream does
    const write = fileOps.write;
    const kept = new Map();  // node: { head, size, part, inPart }
    fileOps.write = (stream, buffer, offset, length, position, canOwn) => {
        if (!stream.path.startsWith(folder)) return write(stream, buffer, offset, length, position, canOwn);
        let file = kept.get(stream.node);
        if (!file) {
            file = { head: new Uint8Array(kPatched), size: 0, part: newPart(), inPart: 0, sent: 0 };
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
                    send(stream.node.id, file.part.buffer, kPatched + kPart * file.sent++);
                    file.part = newPart();
                    file.inPart = 0;
                }
            }
        }
        file.size = Math.max(file.size, position + length);
        stream.node.usedBytes = file.size;
        return length;
    };
    // What stays here of the file at `node`: its first 64 KiB and its last
    // part, which starts `lastAt` bytes into the file.
    return (node) => {
        const file = kept.get(node) || { head: new Uint8Array(0), size: 0, part: null, inPart: 0, sent: 0 };
        return {
            head: file.head.slice(0, Math.min(file.size, kPatched)),
            last: file.inPart ? file.part.slice(0, file.inPart) : new Uint8Array(0),
            lastAt: kPatched + kPart * file.sent,
        };
    };
}

// A piece of the file with the given id, from the page: its bytes, or a
// rejection where the page could not read them.
const askedOfPage = new Map();  // by id and place: the promise's ends
function pieceFromPage(id) {
    return (at, end) => new Promise((resolve, reject) => {
        askedOfPage.set(id + ':' + at, { resolve, reject });
        postMessage({ id, wantsPiece: true, at, end });
    });
}

// A fresh instance of the program, printing into its `printed`, its reads
// waiting where they must. A failing instantiation (no room for another
// WebAssembly memory, say) rejects. One is made ahead, before the file it
// is for comes, and made again after each run.
function instance() {
    const printed = [];
    const reading = readAhead();
    return new Promise((resolve, reject) => {
        createDecoder({
            instantiateWasm(imports, receive) {
                reading.wrap(imports);
                compiled.then((module) => WebAssembly.instantiate(module, imports)).then(receive, reject);
                return {};
            },
            preRun: [(module) => module.FS.init(() => null, (c) => printed.push(c), () => {})],
        }).then((program) => {
            reading.attach(program);
            resolve({ program, printed, reading });
        }, reject);
    });
}
let ahead = null;
function makeAhead() {
    ahead = instance();
    ahead.catch(() => {});  // the run that takes it hears of it
}
makeAhead();

// One run of the program on the file with the given id: what it printed,
// its exit status, and what stays here of its output file, if it wrote one
// (the rest went to the page as it was written).
async function run(id, file) {
    const made = ahead;
    ahead = null;
    const { program, printed, reading } = await made;
    const FS = program.FS;
    limitNames(FS);
    // The file where it lies, and beside a link to it the folder for the
    // output: the program writes Dec_<name>.wav beside its argument.
    FS.mkdir('/dropped');
    reading.from(file, pieceFromPage(id));
    FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/dropped');
    FS.mkdir('/here');
    FS.symlink('/dropped/' + file.name, '/here/' + file.name);
    const outputOf = writeInParts(FS, '/here/', (node, part, at) => postMessage({ id, node, part, at }, [part]));
    let status = program.callMain(['/here/' + file.name]);
    // Where it waited for the file, it goes on, and ends, later.
    if (program.Asyncify.currData) status = await program.Asyncify.whenDone();
    const result = { status, printed: new TextDecoder().decode(new Uint8Array(printed)) };
    for (const name of FS.readdir('/here')) {
        if (name === '.' || name === '..' || name === file.name) continue;
        const node = FS.lookupPath('/here/' + name).node;
        Object.assign(result, { outputName: name, node: node.id }, outputOf(node));
    }
    return result;
}

async function convert(id, file) {
    try {
        return await run(id, file);
    } catch (error) {
        if (error instanceof RangeError) return { message: kOutOfMemory };
        return { message: 'The converter failed: ' + error };
    }
}

// One file at a time: the page sends the next once this one's result is in.
// While it converts one, the worker holds a lock named after it, which the
// browser lets go if the worker goes: the page learns so (see page.js).
onmessage = ({ data }) => {
    if (data.givenBack) {
        givenBack.push(data.givenBack);
        return;
    }
    if ('piece' in data) {
        const asked = askedOfPage.get(data.id + ':' + data.at);
        askedOfPage.delete(data.id + ':' + data.at);
        if (asked) (data.piece ? asked.resolve : asked.reject)(data.piece);
        return;
    }
    const job = () => convert(data.id, data.file).then((result) => {
        postMessage({ id: data.id, ...result });
        makeAhead();
    });
    if (!navigator.locks) {
        job();
        return;
    }
    navigator.locks.request(data.lock, () => {
        postMessage({ id: data.id, started: true });
        return job();
    });
};
