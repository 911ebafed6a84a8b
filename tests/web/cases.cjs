// The table of cases that the browser page's tests share, in every engine:
// the files they hand to the page, what the native program makes of each,
// and the hooks that a test sets up in the page.
//   const { ... } = require('./cases.cjs')(NATIVE_PROGRAM, WORK_FOLDER);
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Wave } = require('./web_support.cjs');

const root = path.resolve(__dirname, '..', '..');

module.exports = (native, work) => {
    // What the native program makes of `bytes` named `name`: its output's name
    // and bytes, or what it printed.
    function nativeResult(name, bytes) {
        const folder = fs.mkdtempSync(path.join(work, 'native_'));
        fs.writeFileSync(path.join(folder, name), bytes);
        let printed;
        try {
            printed = execFileSync(native, [path.join(folder, name)], { input: '', encoding: 'utf8' });
        } catch (error) {
            printed = error.stdout;  // the read and write messages end with status 1
        }
        const outputs = fs.readdirSync(folder).filter((entry) => entry !== name);
        const result = outputs.length ? { outputName: outputs[0], output: fs.readFileSync(path.join(folder, outputs[0])) }
                                       : { printed };
        fs.rmSync(folder, { recursive: true });
        return result;
    }

    const fixtures = [path.join(root, 'examples', 'sweep.wav'),
        ...fs.readdirSync(path.join(root, 'tests', 'data')).sort().map((name) => path.join(root, 'tests', 'data', name))]
        .map((file) => ({ what: path.basename(file), name: path.basename(file), bytes: fs.readFileSync(file) }));
    const sweep = fixtures[0].bytes;
    const badFiles = [
        { what: 'another format (PCM)', name: 'pcm.wav', bytes: Wave.pcm() },
        { what: 'an unknown block alignment', name: 'align.wav', bytes: Wave.ima({ blockAlign: 256 }) },
        { what: 'too short', name: 'short.wav', bytes: sweep.subarray(0, 40) },
        { what: 'three channels', name: 'three.wav', bytes: Wave.ima({ channels: 3 }) },
    ];
    const names = [
        { what: 'a name with non-ASCII characters', name: '\u03A9mega \u97F3 \u00FCn\u00EF.wav', bytes: sweep },
        { what: 'a name without an extension', name: 'noext', bytes: sweep },
    ];

    // A folder of recordings as people have them, written under `where`:
    // wave files in it and in its subfolders (two of the same name in
    // different subfolders, one named .WAV, one in another format), and two
    // other files. Each wave file with its path within the folder.
    function folderOfRecordings(where) {
        const folder = path.join(where, 'recordings');
        const waves = [
            { path: 'a.wav', bytes: fixtures[1].bytes },
            { path: 'sub/x.wav', bytes: fixtures[2].bytes },
            { path: 'deeper/more/x.WAV', bytes: fixtures[3].bytes },
            { path: 'sub/pcm.wav', bytes: Wave.pcm() },
        ];
        const others = [{ path: 'notes.txt', bytes: Buffer.from('take 3 is the good one\n') },
            { path: 'sub/cover.jpg', bytes: Buffer.from([0xff, 0xd8, 0xff, 0xd9]) }];
        for (const file of [...waves, ...others]) {
            fs.mkdirSync(path.dirname(path.join(folder, file.path)), { recursive: true });
            fs.writeFileSync(path.join(folder, file.path), file.bytes);
        }
        return { folder, name: 'recordings', waves, others, othersLine: '2 other files left alone' };
    }

    // The program's message as the page shows it: without the last sentence,
    // which is for a console.
    function pageWords(printed) {
        return printed.replace(/\s*Press \[Enter\] to exit\s*$/, '');
    }

    // What a test may set up in the page before its own scripts run:
    // - hold: the page's files wait before the worker until window.release();
    //   window.posted lists each file handed to the worker, with how many
    //   results had come back by then;
    // - workers: window.workers holds every worker the page starts;
    // - prelude: script text run in each worker before the worker's own;
    // - failReadBack: reading an output back fails, as where the browser had
    //   no room for it;
    // - stall: the name of a file whose reading by the page never ends;
    //   window.wanted lists the files the worker asked the page to read;
    // - failFrom: [name, byte]: the page cannot read that file's pieces from
    //   that byte on, as where the file went away midway;
    // - folderInOpfs: a dropped folder comes as a copy of it in the
    //   origin-private file system, which the page may write into;
    // - revoked: window.revoked lists the object URLs the page let go;
    //   window.blobs holds what each object URL names, window.errors the
    //   page's errors.
    function testHooks(options) {
        const RealWorker = window.Worker;
        window.workers = [];
        window.posted = [];
        window.wanted = [];
        let results = 0;
        let held = options.hold ? [] : null;
        window.release = () => {
            const waiting = held || [];
            held = null;
            for (const send of waiting) send();
        };
        window.Worker = function (url, workerOptions) {
            const worker = new RealWorker(url, workerOptions);
            worker.addEventListener('message', ({ data }) => {
                if (data.wantsPiece && !window.wanted.includes(data.id)) window.wanted.push(data.id);
                if (!data.started && !data.wantsPiece && !data.part) results++;
            });
            const post = worker.postMessage.bind(worker);
            worker.postMessage = (message, transfer) => {
                const send = () => {
                    if (message && message.file) window.posted.push({ name: message.file.name, resultsBefore: results });
                    post(message, transfer);
                };
                if (held && message && message.file) held.push(send);
                else send();
            };
            window.workers.push(worker);
            return worker;
        };
        if (options.prelude) {
            const RealBlob = window.Blob;
            window.Blob = function (parts, blobOptions) {
                const script = blobOptions && blobOptions.type === 'text/javascript';
                return new RealBlob(script ? [options.prelude, ...parts] : parts, blobOptions);
            };
            window.Blob.prototype = RealBlob.prototype;
        }
        if (options.failReadBack) {
            const slice = Blob.prototype.slice;
            Blob.prototype.slice = function (...args) {
                const part = slice.apply(this, args);
                if (!(this instanceof File) && this.type === 'audio/wav') {
                    part.arrayBuffer = () => Promise.reject(new DOMException('', 'NotReadableError'));
                }
                return part;
            };
        }
        if (options.stall || options.failFrom) {
            const slice = File.prototype.slice;
            File.prototype.slice = function (start, ...rest) {
                const part = slice.call(this, start, ...rest);
                if (this.name === options.stall) part.arrayBuffer = () => new Promise(() => {});
                if (options.failFrom && this.name === options.failFrom[0] && start >= options.failFrom[1]) {
                    part.arrayBuffer = () => Promise.reject(new DOMException('', 'NotReadableError'));
                }
                return part;
            };
        }
        if (options.folderInOpfs) {
            // A dropped folder's handle is a copy of it in the origin-private
            // file system, which the page may write into as into the folder
            // itself, once it has asked; where window.denyWrite is set, the
            // browser refuses.
            const realHandle = DataTransferItem.prototype.getAsFileSystemHandle;
            DataTransferItem.prototype.getAsFileSystemHandle = function () {
                return realHandle.call(this).then(async (handle) => {
                    if (!handle || handle.kind !== 'directory') return handle;
                    const root = await navigator.storage.getDirectory();
                    await root.removeEntry(handle.name, { recursive: true }).catch(() => {});
                    const copy = async (from, to) => {
                        for await (const [name, inner] of from.entries()) {
                            if (inner.kind === 'directory') {
                                await copy(inner, await to.getDirectoryHandle(name, { create: true }));
                            } else {
                                const writable = await (await to.getFileHandle(name, { create: true })).createWritable();
                                await writable.write(await inner.getFile());
                                await writable.close();
                            }
                        }
                    };
                    const folder = await root.getDirectoryHandle(handle.name, { create: true });
                    await copy(handle, folder);
                    folder.requestPermission = async () => (window.denyWrite ? 'denied' : 'granted');
                    return folder;
                });
            };
        }
        // Each output the page makes, by its object URL, to be read back.
        window.blobs = {};
        const create = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
            const url = create(blob);
            window.blobs[url] = blob;
            return url;
        };
        // Errors that reach the page, where the browser tells a test of none.
        window.errors = [];
        window.addEventListener('error', (event) => window.errors.push(String(event.message)));
        window.addEventListener('unhandledrejection', (event) => window.errors.push(String(event.reason)));
        window.revoked = [];
        const revoke = URL.revokeObjectURL;
        URL.revokeObjectURL = (url) => {
            window.revoked.push(url);
            revoke(url);
        };
    }

    return { nativeResult, fixtures, badFiles, names, folderOfRecordings, pageWords, testHooks };
};
