// The browser page in the other two engines, on the Chromium test's table of
// cases: Firefox ESR (Debian's firefox-esr, driven by the npm package
// puppeteer-core over WebDriver BiDi) and WebKit (Debian's WebKitGTK
// MiniBrowser, driven by WebKitWebDriver over plain W3C WebDriver, in an
// Xvfb of the test's own). In each, the page is served from 127.0.0.1 and
// opened from disk, and every fixture is picked and dropped; bad files,
// names, several files at once, a 15-minute stereo file and a file gone
// before its turn, and a worker that may read no file follow. Each output is
// read back from the Blob the page made (its length and SHA-256) and must be
// the native program's; each message must be the program's.
//
//   IMA_ADPCM_PAGE=build/web/ima_adpcm_decoder.html \
//   IMA_ADPCM_NATIVE=build/linux/ima_adpcm_decoder \
//   IMA_ADPCM_PUPPETEER=build/web-test/node_modules/puppeteer-core \
//   node --test tests/web/engines_test.cjs
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { readZip, stereoMinutes, startFirefox, startWebKit, servePage } = require('./web_support.cjs');

const page = path.resolve(process.env.IMA_ADPCM_PAGE || 'build/web/ima_adpcm_decoder.html');
const native = path.resolve(process.env.IMA_ADPCM_NATIVE || 'build/linux/ima_adpcm_decoder');
const puppeteer = path.resolve(process.env.IMA_ADPCM_PUPPETEER || 'build/web-test/node_modules/puppeteer-core');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ima_adpcm_engines_'));
const { nativeResult, fixtures, badFiles, names, folderOfRecordings, pageWords, testHooks } =
    require('./cases.cjs')(native, work);
const sweep = fixtures[0].bytes;

// In the page: drops these files ({ name, base64 }) onto it.
function dropFiles(files) {
    const data = new DataTransfer();
    for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        data.items.add(new File([bytes], f.name, { type: 'audio/wav' }));
    }
    const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
    document.getElementById('drop-zone').dispatchEvent(drop);
}

// In the page: hands it a folder ({ name, files: [{ path, base64 }] }, paths
// within the folder) as the page is given one, though neither driver can
// hand over a real folder: dropped, as a folder entry whose readers give
// its entries, or chosen with the folder picker, as files that carry their
// path from the folder on (webkitRelativePath).
function handFolder(folder, how) {
    const files = folder.files.map((f) => ({
        path: f.path,
        file: new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.path.slice(f.path.lastIndexOf('/') + 1)),
    }));
    if (how === 'chosen') {
        const picker = document.getElementById('choose-folder');
        const list = files.map(({ path, file }) => Object.defineProperty(file, 'webkitRelativePath',
            { value: folder.name + '/' + path }));
        Object.defineProperty(picker, 'files', { configurable: true, get: () => list });
        picker.dispatchEvent(new Event('change'));
        return;
    }
    const later = (fn) => setTimeout(fn);
    const directory = (name, prefix) => {
        const children = [];
        const subfolders = new Set();
        for (const { path, file } of files) {
            if (!path.startsWith(prefix)) continue;
            const rest = path.slice(prefix.length);
            if (rest.includes('/')) {
                subfolders.add(rest.slice(0, rest.indexOf('/')));
            } else {
                children.push({ isDirectory: false, isFile: true, name: rest, file: (done) => later(() => done(file)) });
            }
        }
        for (const sub of subfolders) children.push(directory(sub, prefix + sub + '/'));
        return {
            isDirectory: true,
            isFile: false,
            name,
            createReader() {
                let given = false;
                return { readEntries: (done) => later(() => { done(given ? [] : children); given = true; }) };
            },
        };
    };
    const item = { kind: 'file', webkitGetAsEntry: () => directory(folder.name, ''), getAsFile: () => null };
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { items: [item], files: [] } });
    document.getElementById('drop-zone').dispatchEvent(drop);
}

// In the page: the finished entry for `name` as it shows, or null while it
// is not finished; an output's length and SHA-256 read back from its Blob.
async function finishedEntry(name) {
    const entry = [...document.querySelectorAll('li.result')]
        .find((item) => item.dataset.input === name && item.dataset.state === 'done');
    if (!entry) return null;
    const link = entry.querySelector('a[download]');
    if (link && !entry.querySelector('audio')) return null;  // the player comes just after the link
    const shown = {
        players: entry.querySelectorAll('audio').length,
        message: entry.querySelector('.message') ? entry.querySelector('.message').textContent : null,
    };
    if (link) {
        const blob = window.blobs[link.href];
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
        shown.outputName = link.download;
        shown.duration = entry.querySelector('.duration').textContent;
        shown.size = blob.size;
        shown.sha256 = [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    }
    return shown;
}

async function waitForEntry(tab, name) {
    for (let waited = 0; waited < 120000; waited += 100) {
        const shown = await tab.run(finishedEntry, name);
        if (shown) return shown;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(name + ': no finished entry in two minutes');
}

// Checks the page's entry for a file against the native program's result.
async function expectNativeResult(tab, name, expected, what) {
    const shown = await waitForEntry(tab, name);
    if (expected.output) {
        const seconds = (expected.output.length - 44) / 2 / 22050;
        const minutes = Math.floor(seconds / 60);
        assert.deepEqual(shown, {
            players: 1,
            message: null,
            outputName: expected.outputName,
            duration: `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`,
            size: expected.output.length,
            sha256: crypto.createHash('sha256').update(expected.output).digest('hex'),
        }, what);
    } else {
        const message = expected.printed ? pageWords(expected.printed)
            : 'Left alone: the file has neither one nor two channels.';
        assert.deepEqual(shown, { players: 0, message }, what);
    }
}

// A file of the table on the disk, under its own name, to be picked.
function onDisk(file) {
    if (file.path) return file.path;
    const folder = fs.mkdtempSync(path.join(work, 'picked_'));
    fs.writeFileSync(path.join(folder, file.name), file.bytes);
    return path.join(folder, file.name);
}

async function hand(tab, how, files) {
    if (how === 'picked') {
        await tab.pick(files.map(onDisk));
    } else {
        await tab.run(dropFiles, files.map((f) => ({ name: f.name, base64: Buffer.from(f.bytes).toString('base64') })));
    }
}

let server;
let served;
before(async () => {
    server = await servePage(page);
    served = server.url;
});
after(() => {
    if (server) server.close();
    fs.rmSync(work, { recursive: true, force: true });
});

const engines = [['Firefox ESR', () => startFirefox(puppeteer)], ['WebKit', startWebKit]];
for (const [engine, start] of engines) describe(engine, () => {
    let browser;
    before(async () => {
        browser = await start();
    });
    after(async () => {
        if (browser) await browser.stop();
    });

    // A page at `url` with the test's hooks (see cases.cjs) set before any
    // file is handed to it.
    async function open(url, hooks = {}) {
        const tab = await browser.open(url);
        await tab.run(testHooks, hooks);
        return tab;
    }

    async function finish(tab) {
        assert.deepEqual(await tab.run(() => window.errors), [], `${engine}: errors in the page`);
        await tab.close();
    }

    for (const [origin, url] of [['served from 127.0.0.1', () => served],
        ['opened from disk', () => pathToFileURL(page).href]]) {
        test(`${engine}, ${origin}: every fixture and name, picked and dropped, gives the native output`, async () => {
            for (const how of ['picked', 'dropped']) {
                const tab = await open(url());
                for (const file of [...fixtures, ...names]) {
                    await hand(tab, how, [file]);
                    await expectNativeResult(tab, file.name, nativeResult(file.name, file.bytes), `${how} ${file.what}`);
                    await tab.run(() => document.getElementById('results').replaceChildren());
                }
                await finish(tab);
            }
        });

        test(`${engine}, ${origin}: bad files get the message, several at once one entry each`, async () => {
            const tab = await open(url());
            await hand(tab, 'dropped', badFiles);
            for (const file of badFiles) {
                await expectNativeResult(tab, file.name, nativeResult(file.name, file.bytes), file.what);
            }
            await tab.run(() => document.getElementById('results').replaceChildren());
            const several = [fixtures[1], badFiles[0], names[0]];
            await hand(tab, 'picked', several);
            for (const file of several) {
                await expectNativeResult(tab, file.name, nativeResult(file.name, file.bytes), file.what);
            }
            assert.equal(await tab.run(() => document.querySelectorAll('li.result').length), several.length);
            await finish(tab);
        });

        test(`${engine}, ${origin}: a 15-minute stereo file, and a file gone before its turn`, async () => {
            const long = path.join(work, 'stereo_15min.wav');
            if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
            const gone = path.join(fs.mkdtempSync(path.join(work, 'gone_')), 'gone.wav');
            fs.writeFileSync(gone, sweep);
            const tab = await open(url(), { hold: true });
            await tab.pick([long]);
            await tab.pick([gone]);
            fs.rmSync(gone);
            await tab.run(() => window.release());
            await expectNativeResult(tab, 'stereo_15min.wav', nativeResult('stereo_15min.wav', fs.readFileSync(long)),
                'the 15-minute file');
            await expectNativeResult(tab, 'gone.wav', { printed: 'Wave file could not be read. Press [Enter] to exit ' },
                'the file gone');
            await finish(tab);
        });

        // A folder, chosen and dropped: every wave file in it and its
        // subfolders, shown by its path within the folder, its output beside
        // it (sub/Dec_x.wav); the other files counted in one line.
        test(`${engine}, ${origin}: a folder, chosen and dropped, converts every wave file in it and its subfolders`,
            async () => {
                const recordings = folderOfRecordings(fs.mkdtempSync(path.join(work, 'folder_')));
                const folder = { name: recordings.name, files: [...recordings.waves, ...recordings.others]
                    .map((f) => ({ path: f.path, base64: Buffer.from(f.bytes).toString('base64') })) };
                const outputs = [];
                const nativeOutputs = new Map();  // by the output's path within the folder
                for (const wave of recordings.waves) {
                    const expected = nativeResult(path.basename(wave.path), wave.bytes);
                    if (expected.output) {
                        nativeOutputs.set(wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + expected.outputName,
                            expected.output);
                    }
                }
                for (const how of ['chosen', 'dropped']) {
                    const tab = await open(url());
                    await tab.run(handFolder, folder, how);
                    for (const wave of recordings.waves) {
                        const expected = nativeResult(path.basename(wave.path), wave.bytes);
                        await expectNativeResult(tab, wave.path, expected, `${how} ${wave.path}`);
                        if (expected.output) outputs.push(wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + expected.outputName);
                    }
                    const shown = await tab.run((name) => ({
                        note: document.querySelector(`li.note[data-folder="${name}"]`).textContent,
                        outputs: [...document.querySelectorAll('a[download]')].map((link) => link.textContent).sort(),
                    }), recordings.name);
                    const expectedOutputs = outputs.splice(0).sort();
                    assert.deepEqual(shown, { note: recordings.othersLine, outputs: expectedOutputs }, how);

                    // Save all: one zip of every output, stored, under its path,
                    // read back from the Blob that the page made of it.
                    const zipBase64 = await tab.run(async () => {
                        document.querySelector('[data-action="save-all"]').click();
                        for (let waited = 0; waited < 60000; waited += 50) {
                            const zip = Object.values(window.blobs).find((blob) => blob.type === 'application/zip');
                            if (zip) {
                                const bytes = new Uint8Array(await zip.arrayBuffer());
                                let text = '';
                                for (let at = 0; at < bytes.length; at += 0x8000) {
                                    text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
                                }
                                return btoa(text);
                            }
                            await new Promise((resolve) => setTimeout(resolve, 50));
                        }
                        return null;
                    });
                    assert.ok(zipBase64, `${how}: no zip`);
                    const zipped = readZip(Buffer.from(zipBase64, 'base64'));
                    assert.deepEqual(zipped.map((entry) => entry.name).sort(), expectedOutputs, `${how}: the zip's names`);
                    for (const entry of zipped) {
                        assert.ok(entry.method === 0 && entry.crcMatches && entry.bytes.equals(nativeOutputs.get(entry.name)),
                            `${how}: ${entry.name}`);
                    }
                    await finish(tab);
                }
            });

        // The page reads every file for the worker, which reads none itself:
        // as WebKit's worker, on a page opened from disk, may not. A file that
        // cannot be read midway gets the program's read message.
        test(`${engine}, ${origin}: files convert though the worker may read none, and a file unreadable midway`,
            async () => {
                const prelude = 'FileReaderSync.prototype.readAsArrayBuffer = () => { ' +
                    "throw new DOMException('not from here', 'NotReadableError'); }; " +
                    'Blob.prototype.arrayBuffer = () => ' +
                    "Promise.reject(new DOMException('not from here', 'NotReadableError'));\n";
                const long = path.join(work, 'stereo_15min.wav');
                if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
                const midway = path.join(fs.mkdtempSync(path.join(work, 'midway_')), 'midway.wav');
                fs.copyFileSync(long, midway);
                const tab = await open(url(), { prelude, failFrom: ['midway.wav', 8 << 20] });
                const several = [fixtures[1], fixtures[5], badFiles[1], names[0]];
                await hand(tab, 'dropped', several);
                for (const file of several) {
                    await expectNativeResult(tab, file.name, nativeResult(file.name, file.bytes), file.what);
                }
                await tab.pick([midway]);
                await expectNativeResult(tab, 'midway.wav',
                    { printed: 'Wave file could not be read. Press [Enter] to exit ' }, 'the file unreadable midway');
                await finish(tab);
            });
    }
});

test('the server was asked for the page alone', () => {
    assert.ok(server.requests.length > 0);
    assert.deepEqual([...new Set(server.requests)], ['/' + path.basename(page)]);
});
