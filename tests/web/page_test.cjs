// The browser page in a real browser: Debian's Chromium, driven by the npm
// package playwright-core. The page is served from 127.0.0.1 by a server of
// the test's own and also opened from disk; in both, files are picked with
// its button and dropped onto it (a real drop event carrying a DataTransfer),
// and each must give exactly what the native program gives for the same
// file: the same output, byte for byte, or the same message and no output.
// Throughout, the page may request nothing beyond itself, open no dialog and
// throw no error.
//
//   IMA_ADPCM_PAGE=build/web/ima_adpcm_decoder.html \
//   IMA_ADPCM_NATIVE=build/linux/ima_adpcm_decoder \
//   IMA_ADPCM_PLAYWRIGHT=build/web-test/node_modules/playwright-core \
//   [IMA_ADPCM_SCREENSHOT=build/web-test/web-page.png] node --test tests/web/
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { Wave, readZip, stereoMinutes, launchChromium, servePage, serveFolder } = require('./web_support.cjs');

const page = path.resolve(process.env.IMA_ADPCM_PAGE || 'build/web/ima_adpcm_decoder.html');
const native = path.resolve(process.env.IMA_ADPCM_NATIVE || 'build/linux/ima_adpcm_decoder');
const playwright = require(path.resolve(process.env.IMA_ADPCM_PLAYWRIGHT || 'build/web-test/node_modules/playwright-core'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ima_adpcm_page_'));

const { nativeResult, fixtures, badFiles, names, folderOfRecordings, pageWords, testHooks } =
    require('./cases.cjs')(native, work);
const sweep = fixtures[0].bytes;

let browser;
let server;
let served;
before(async () => {
    browser = await launchChromium(playwright);
    server = await servePage(page);
    served = server.url;
});
after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    fs.rmSync(work, { recursive: true, force: true });
});

// A fresh page at `url` in a context of its own, watched for requests
// beyond it, dialogs and errors, with the test's hooks (see testHooks).
// (Each test downloads from its own tabs: Chromium may hold back a tab's
// downloads after many.)
async function open(url, hooks = {}) {
    const context = await browser.newContext({ acceptDownloads: true });
    await context.addInitScript(testHooks, hooks);
    const trouble = [];
    context.on('request', (request) => {
        const address = request.url();
        if (address !== url && !address.startsWith('blob:')) trouble.push('a request for ' + address);
    });
    const tabs = [];
    const newTab = async () => {
        const tab = await context.newPage();
        tab.on('dialog', (dialog) => {
            trouble.push('a dialog: ' + dialog.type());
            dialog.dismiss().catch(() => {});
        });
        tab.on('pageerror', (error) => trouble.push('a page error: ' + error.message));
        tab.on('console', (message) => {
            if (message.type() === 'error') trouble.push('a console error: ' + message.text());
        });
        await tab.goto(url);
        tabs.push(tab);
        return tab;
    };
    return { context, tab: await newTab(), newTab, trouble };
}

// Hands files to the page: picked with its button, or dropped onto it.
async function hand(tab, how, files) {
    if (how === 'picked') {
        await tab.setInputFiles('#choose', files.map((f) => f.path ||
            { name: f.name, mimeType: 'audio/wav', buffer: Buffer.from(f.bytes) }));
        return;
    }
    const transfer = await tab.evaluateHandle((list) => {
        const data = new DataTransfer();
        for (const f of list) {
            const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
            data.items.add(new File([bytes], f.name, { type: 'audio/wav' }));
        }
        return data;
    }, files.map((f) => ({ name: f.name, base64: Buffer.from(f.bytes).toString('base64') })));
    await tab.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
}

// Drops a real folder onto the page, as from a file manager, through
// Chromium's DevTools protocol.
async function dropFolder(context, tab, folder) {
    const devtools = await context.newCDPSession(tab);
    const data = { items: [], files: [folder], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
        await devtools.send('Input.dispatchDragEvent', { type, x: 40, y: 40, data });
    }
}

// The finished entry for `name`, as the page shows it.
async function entry(tab, name) {
    const locator = tab.locator(`li[data-input="${name.replace(/"/g, '\\"')}"][data-state="done"]`);
    await locator.waitFor({ timeout: 120000 });
    return locator;
}

// Checks the page's entry for a file against the native program's result.
async function expectNativeResult(tab, file, expected) {
    const shown = await entry(tab, file.name);
    const link = shown.locator('a[download]');
    if (expected.output) {
        assert.equal(await link.count(), 1, `${file.name}: a download`);
        assert.equal(await link.getAttribute('download'), expected.outputName);
        await shown.locator('audio[controls]').waitFor();  // just after the link
        assert.equal(await shown.locator('audio[controls]').count(), 1, `${file.name}: a player`);
        const seconds = (expected.output.length - 44) / 2 / 22050;
        const minutes = Math.floor(seconds / 60);
        assert.equal(await shown.locator('.duration').textContent(),
            `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`);
        const [download] = await Promise.all([tab.waitForEvent('download'), link.click()]);
        assert.equal(download.suggestedFilename(), expected.outputName);
        assert.ok(fs.readFileSync(await download.path()).equals(expected.output),
            `${file.name}: the download differs from the native program's output`);
    } else {
        assert.equal(await link.count(), 0, `${file.name}: no download`);
        assert.equal(await shown.locator('audio').count(), 0, `${file.name}: no player`);
        const message = expected.printed ? pageWords(expected.printed)
            : expected.message || 'Left alone: the file has neither one nor two channels.';
        assert.equal(await shown.locator('.message').textContent(), message);
    }
}

for (const [origin, url] of [['served from 127.0.0.1', () => served],
    ['opened from disk', () => pathToFileURL(page).href]]) {
    test(`${origin}: every fixture, picked and dropped, gives the native program's output`, async () => {
        const { context, newTab, trouble } = await open(url());
        for (const how of ['picked', 'dropped']) {
            for (const file of [...fixtures, ...names]) {
                const tab = await newTab();
                await hand(tab, how, [file]);
                await expectNativeResult(tab, file, nativeResult(file.name, file.bytes));
                await tab.close();
            }
        }
        assert.deepEqual(trouble, []);
        await context.close();
    });

    test(`${origin}: bad files get the program's message and no download`, async () => {
        const { context, tab, trouble } = await open(url());
        for (const how of ['picked', 'dropped']) {
            for (const file of badFiles) {
                const expected = nativeResult(file.name, file.bytes);
                assert.equal(expected.output, undefined, file.what);
                await hand(tab, how, [file]);
                await expectNativeResult(tab, file, expected);
            }
            await tab.evaluate(() => document.getElementById('results').replaceChildren());
        }
        assert.deepEqual(trouble, []);
        await context.close();
    });

    test(`${origin}: several files at once get one entry each`, async () => {
        const { context, newTab, trouble } = await open(url());
        const several = [fixtures[1], badFiles[0], names[0]];
        for (const how of ['picked', 'dropped']) {
            const tab = await newTab();
            await hand(tab, how, several);
            for (const file of several) await expectNativeResult(tab, file, nativeResult(file.name, file.bytes));
            assert.equal(await tab.locator('li.result').count(), several.length);
            await tab.close();
        }
        assert.deepEqual(trouble, []);
        await context.close();
    });

    // A file is picked and deleted before its turn (the files wait until
    // it is gone): the browser cannot read it, and the program says so.
    test(`${origin}: a 15-minute stereo file, and a file gone before its turn`, async () => {
        const file = { name: 'stereo_15min.wav', path: path.join(work, 'stereo_15min.wav') };
        if (!fs.existsSync(file.path)) fs.writeFileSync(file.path, stereoMinutes(15));
        const gone = { name: 'gone.wav', path: path.join(work, 'gone.wav') };
        fs.writeFileSync(gone.path, sweep);
        const { context, tab, trouble } = await open(url(), { hold: true });
        await hand(tab, 'picked', [file]);
        await hand(tab, 'picked', [gone]);
        fs.rmSync(gone.path);
        await tab.evaluate(() => window.release());
        await expectNativeResult(tab, file, nativeResult(file.name, fs.readFileSync(file.path)));
        await expectNativeResult(tab, gone, { printed: 'Wave file could not be read. Press [Enter] to exit ' });
        assert.deepEqual(trouble, []);
        await context.close();
    });

    // A folder, chosen with the folder picker and dropped (a real drop of a
    // folder, through Chromium's DevTools protocol): every wave file in it and
    // its subfolders, shown by its path within the folder, its output beside
    // it (sub/Dec_x.wav); the other files counted in one line.
    test(`${origin}: a folder, chosen and dropped, converts every wave file in it and its subfolders`, async () => {
        const recordings = folderOfRecordings(fs.mkdtempSync(path.join(work, 'folder_')));
        const { context, newTab, trouble } = await open(url());
        for (const how of ['chosen', 'dropped']) {
            const tab = await newTab();
            if (how === 'chosen') {
                await tab.setInputFiles('#choose-folder', recordings.folder);
            } else {
                await dropFolder(context, tab, recordings.folder);
            }
            for (const wave of recordings.waves) {
                const expected = nativeResult(path.basename(wave.path), wave.bytes);
                await expectNativeResult(tab, { name: wave.path }, expected);
                if (expected.output) {
                    const shown = await entry(tab, wave.path);
                    assert.equal(await shown.locator('a[download]').textContent(),
                        wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + expected.outputName, `${how}: ${wave.path}`);
                }
            }
            const note = tab.locator(`li.note[data-folder="${recordings.name}"]`);
            assert.equal(await note.textContent(), recordings.othersLine, how);
            assert.equal(await tab.locator('li.result:not(.note)').count(), recordings.waves.length, how);

            // Save all: one zip of every output, stored, under its path.
            const [download] = await Promise.all([tab.waitForEvent('download'),
                tab.locator('[data-action="save-all"]').click()]);
            assert.equal(download.suggestedFilename(), 'decoded.zip');
            const zipped = readZip(fs.readFileSync(await download.path()));
            const expected = recordings.waves.map((wave) => ({ wave, result: nativeResult(path.basename(wave.path), wave.bytes) }))
                .filter(({ result }) => result.output)
                .map(({ wave, result }) => ({ name: wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + result.outputName,
                    method: 0, crcMatches: true, bytes: result.output }));
            const byName = (a, b) => (a.name < b.name ? -1 : 1);
            assert.deepEqual(zipped.sort(byName), expected.sort(byName), `${how}: the zip`);
            await tab.close();
        }
        assert.deepEqual(trouble, []);
        await context.close();
    });

    // The page reads every file for the worker, which reads none itself: as
    // WebKit's worker, on a page opened from disk, may not. A file that cannot
    // be read midway gets the program's read message, and no output.
    test(`${origin}: files convert though the worker may read none, and a file unreadable midway`, async () => {
        const prelude = 'FileReaderSync.prototype.readAsArrayBuffer = () => { ' +
            "throw new DOMException('not from here', 'NotReadableError'); }; " +
            "Blob.prototype.arrayBuffer = () => Promise.reject(new DOMException('not from here', 'NotReadableError'));\n";
        const long = path.join(work, 'stereo_15min.wav');
        if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
        const { context, tab, trouble } = await open(url(), { prelude, failFrom: ['midway.wav', 8 << 20] });
        const several = [fixtures[1], fixtures[5], badFiles[1], names[0]];
        await hand(tab, 'dropped', several);
        await hand(tab, 'picked', [{ name: 'midway.wav', bytes: fs.readFileSync(long) }]);
        for (const file of several) await expectNativeResult(tab, file, nativeResult(file.name, file.bytes));
        await expectNativeResult(tab, { name: 'midway.wav' },
            { printed: 'Wave file could not be read. Press [Enter] to exit ' });
        assert.deepEqual(trouble, []);
        await context.close();
    });
}

test('files convert one after the other, each sent once the one before is done', async () => {
    const { context, tab, trouble } = await open(served);
    const several = [fixtures[2], badFiles[0], fixtures[3], names[1]];
    await hand(tab, 'dropped', several);
    for (const file of several) await expectNativeResult(tab, file, nativeResult(file.name, file.bytes));
    const posted = await tab.evaluate(() => window.posted);
    assert.deepEqual(posted, several.map((file, k) => ({ name: file.name, resultsBefore: k })));
    assert.deepEqual(trouble, []);
    await context.close();
});

// Nothing stuck: a worker that fails, is ended, or cannot start a run gives
// its file a message, and the files after it convert.
test('a worker that dies or cannot start a run: a message, and the next file converts', async () => {
    const stopped = /^The converter stopped before this file was done: /;
    const cases = [
        {
            what: 'an error thrown in the worker',
            hooks: {
                prelude: "self.addEventListener('message', (event) => { if (event.data.file && " +
                    "event.data.file.name === 'first.wav') { event.stopImmediatePropagation(); " +
                    "throw new Error('boom'); } });\n",
            },
            message: stopped,
        },
        {
            what: 'the worker ended by the browser midway',
            hooks: { stall: 'first.wav' },
            terminate: true,
            message: /^The converter stopped before this file was done: the browser ended it\.$/,
        },
        {
            what: 'an instantiation that fails for want of memory',
            hooks: {
                prelude: 'const instantiate = WebAssembly.instantiate; let failures = 1; ' +
                    'WebAssembly.instantiate = (...args) => failures-- > 0 ? Promise.reject(new RangeError(' +
                    "'WebAssembly.instantiate(): Out of memory')) : instantiate(...args);\n",
            },
            message: /^The browser ran out of memory converting this file\. /,
        },
    ];
    for (const c of cases) {
        const { context, tab, trouble } = await open(served, c.hooks);
        await hand(tab, 'dropped', [{ name: 'first.wav', bytes: sweep }, { name: 'second.wav', bytes: sweep }]);
        if (c.terminate) {
            await tab.waitForFunction(() => window.wanted.length === 1);
            await tab.evaluate(() => window.workers[0].terminate());
        }
        const first = await entry(tab, 'first.wav');
        assert.match(await first.locator('.message').textContent(), c.message, c.what);
        assert.equal(await first.locator('a[download]').count(), 0, c.what);
        await expectNativeResult(tab, { name: 'second.wav' }, nativeResult('second.wav', sweep));
        assert.deepEqual(trouble, [], c.what);
        await context.close();
    }
});

test('an output that the browser could not keep says so, with no link and no player', async () => {
    const { context, tab, trouble } = await open(served, { failReadBack: true });
    await hand(tab, 'dropped', [fixtures[1]]);
    await expectNativeResult(tab, fixtures[1], { message: 'The browser had no room to keep this output. ' +
        'Save or remove the outputs above, or use the program for Windows or Linux.' });
    assert.deepEqual(trouble, []);
    await context.close();
});

// Playwright's contexts are private windows, which keep blobs in memory only,
// about 2 GiB a tab: 28 outputs of 79 MB each are more than that. Each entry
// must either hold an output equal to the native one, readable to its end,
// or say that the browser had no room for it: never a link to nothing.
test('many large outputs in a private window: each readable and equal to the native one, or said lost', async (t) => {
    const long = path.join(work, 'stereo_15min.wav');
    if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
    const expected = nativeResult('stereo_15min.wav', fs.readFileSync(long)).output;
    const expectedHash = require('node:crypto').createHash('sha256').update(expected).digest('hex');
    const folder = fs.mkdtempSync(path.join(work, 'many_'));
    const copies = [];
    for (let k = 0; k < 28; k++) {
        copies.push(path.join(folder, `take_${k}.wav`));
        fs.linkSync(long, copies[k]);
    }
    const { context, tab, trouble } = await open(served);
    await tab.setInputFiles('#choose', copies);
    await tab.waitForFunction((count) => document.querySelectorAll('li[data-state="done"]').length === count,
        copies.length, { timeout: 600000, polling: 500 });
    const kept = await tab.evaluate(async () => {
        const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
        const entries = [];
        for (const entry of document.querySelectorAll('li.result')) {
            const link = entry.querySelector('a[download]');
            if (!link) {
                entries.push({ message: entry.querySelector('.message').textContent });
                continue;
            }
            try {
                const bytes = await window.blobs[link.href].arrayBuffer();
                entries.push({ hash: hex(await crypto.subtle.digest('SHA-256', bytes)) });
            } catch (error) {
                entries.push({ unreadable: String(error) });
            }
        }
        return entries;
    });
    const noRoom = 'The browser had no room to keep this output. Save or remove the outputs above, ' +
        'or use the program for Windows or Linux.';
    for (const [k, entry] of kept.entries()) {
        if (entry.message !== undefined) assert.equal(entry.message, noRoom, `entry ${k}`);
        else assert.equal(entry.hash, expectedHash, `entry ${k}: ${entry.unreadable || 'a different output'}`);
    }
    const lost = kept.filter((entry) => entry.message !== undefined).length;
    t.diagnostic(`${kept.length - lost} outputs kept, ${lost} the browser had no room for`);
    assert.deepEqual(trouble, []);
    await context.close();
});

// Save into a folder, with the folder picker replaced by the origin-private
// file system's root, which has the same interface: each output is written
// there as it is made, under its path within its folder, and read back from
// there; a file that gives no output, even one that fails midway, leaves
// nothing; a second run replaces the outputs of the first.
const sha256 = (bytes) => require('node:crypto').createHash('sha256').update(bytes).digest('hex');

// What the origin-private file system holds (within its folder `under`, or
// all of it), each file by its path there and the SHA-256 of its bytes;
// and what the page's entries say they saved (data-saved).
function savedIn(tab, under = '') {
    return tab.evaluate(async (within) => {
        const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
        const files = {};
        const walk = async (folder, prefix) => {
            for await (const [name, handle] of folder.entries()) {
                if (handle.kind === 'directory') await walk(handle, prefix + name + '/');
                else files[prefix + name] = hex(await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer()));
            }
        };
        const root = await navigator.storage.getDirectory();
        await walk(within ? await root.getDirectoryHandle(within) : root, '');
        const entries = [...document.querySelectorAll('li.result[data-saved]')].map((entry) => entry.dataset.saved);
        return { files, entries: entries.sort() };
    }, under);
}

test('save into a folder: each output written there as it is made, under its path', async () => {
    const recordings = folderOfRecordings(fs.mkdtempSync(path.join(work, 'save_')));
    const long = path.join(work, 'stereo_15min.wav');
    if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
    const { context, tab, trouble } = await open(served, { failFrom: ['midway.wav', 8 << 20] });
    await tab.evaluate(() => {
        window.showDirectoryPicker = () => navigator.storage.getDirectory();
    });
    await tab.locator('[data-action="save-to-folder"]').click();
    await tab.waitForFunction(() => /now saved into/.test(document.getElementById('save-all-status').textContent));
    const expected = new Map();  // by the output's path within the folder
    for (const wave of recordings.waves) {
        const result = nativeResult(path.basename(wave.path), wave.bytes);
        if (result.output) expected.set(wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + result.outputName, result.output);
    }
    for (const round of ['first', 'again']) {
        await tab.evaluate(() => document.getElementById('results').replaceChildren());
        if (round === 'again') {
            await hand(tab, 'picked', [{ name: 'midway.wav', bytes: fs.readFileSync(long) }]);
            await expectNativeResult(tab, { name: 'midway.wav' },
                { printed: 'Wave file could not be read. Press [Enter] to exit ' });
            await tab.evaluate(() => document.getElementById('results').replaceChildren());
        }
        await tab.setInputFiles('#choose-folder', recordings.folder);
        await tab.waitForFunction((count) => document.querySelectorAll('li.result:not(.note)[data-state="done"]')
            .length === count, recordings.waves.length);
        const saved = await savedIn(tab);
        assert.deepEqual(saved.files, Object.fromEntries([...expected].map(([name, bytes]) => [name, sha256(bytes)])), round);
        assert.deepEqual(saved.entries, [...expected.keys()].sort(), round);
        await expectNativeResult(tab, { name: 'sub/pcm.wav' }, nativeResult('pcm.wav', Wave.pcm()));
    }
    assert.deepEqual(trouble, []);
    await context.close();
});

// Saved into a folder, outputs take no room in the tab's memory: 40 outputs
// of 79 MB, more than twice what a private window keeps in memory (see
// above), all arrive whole. (The origin-private file system, standing in
// for the folder, is itself kept in memory in a private window, where it
// holds far less, so this runs in a profile of its own on the disk; a real
// folder is on the disk in a private window too.)
test('save into a folder: 40 large outputs all arrive', async () => {
    const long = path.join(work, 'stereo_15min.wav');
    if (!fs.existsSync(long)) fs.writeFileSync(long, stereoMinutes(15));
    const expectedHash = sha256(nativeResult('stereo_15min.wav', fs.readFileSync(long)).output);
    const folder = fs.mkdtempSync(path.join(work, 'batch_'));
    const copies = [];
    for (let k = 0; k < 40; k++) {
        copies.push(path.join(folder, `take_${k}.wav`));
        fs.linkSync(long, copies[k]);
    }
    const profile = fs.mkdtempSync(path.join(work, 'profile_'));
    const context = await playwright.chromium.launchPersistentContext(profile, {
        executablePath: process.env.IMA_ADPCM_CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--no-first-run', '--disable-quic'],
    });
    const trouble = [];
    const tab = await context.newPage();
    tab.on('pageerror', (error) => trouble.push('a page error: ' + error.message));
    await tab.goto(served);
    await tab.evaluate(() => {
        window.showDirectoryPicker = () => navigator.storage.getDirectory();
    });
    await tab.locator('[data-action="save-to-folder"]').click();
    await tab.waitForFunction(() => /now saved into/.test(document.getElementById('save-all-status').textContent));
    await tab.setInputFiles('#choose', copies);
    await tab.waitForFunction((count) => document.querySelectorAll('li[data-state="done"]').length === count,
        copies.length, { timeout: 600000, polling: 500 });
    assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('.message')].map((m) => m.textContent)), []);
    const saved = await savedIn(tab);
    assert.deepEqual(saved.files, Object.fromEntries(copies.map((_, k) => [`Dec_take_${k}.wav`, expectedHash])));
    assert.deepEqual(trouble, []);
    await context.close();
});

// A dropped folder that the browser lets the page write into (here a copy
// of it in the origin-private file system, as Chromium gives no grant to a
// page under test): once the user agrees, each output is written beside its
// input, as the program writes it: the output being made and those still
// waiting when the user agrees, and, on a second drop, those already made.
// Where the browser refuses, nothing is written and the offer stays.
test('a dropped folder: each output written beside its input, once the user agrees', async () => {
    const recordings = folderOfRecordings(fs.mkdtempSync(path.join(work, 'beside_')));
    const { context, tab, trouble } = await open(served, { hold: true, folderInOpfs: true });
    const drop = async () => {
        await tab.evaluate(() => document.getElementById('results').replaceChildren());
        await dropFolder(context, tab, recordings.folder);
        await tab.locator('[data-action="save-beside"]').waitFor();
    };
    const done = () => tab.waitForFunction((count) => document.querySelectorAll('li.result:not(.note)[data-state="done"]')
        .length === count, recordings.waves.length);
    // A file of the user's named as a temporary file of the page's might be: it stays as it is.
    const own = { path: 'sub/x.wav.partial', bytes: Buffer.from('a file of the user\'s own\n') };
    fs.writeFileSync(path.join(recordings.folder, own.path), own.bytes);
    const inputs = Object.fromEntries([...recordings.waves, ...recordings.others, own].map((file) => [file.path, sha256(file.bytes)]));
    const expected = { ...inputs };
    for (const wave of recordings.waves) {
        const result = nativeResult(path.basename(wave.path), wave.bytes);
        if (result.output) expected[wave.path.slice(0, wave.path.lastIndexOf('/') + 1) + result.outputName] = sha256(result.output);
    }
    const outputs = Object.keys(expected).filter((name) => !(name in inputs)).sort();

    await drop();
    await tab.evaluate(() => { window.denyWrite = true; });
    await tab.locator('[data-action="save-beside"]').click();
    await tab.waitForFunction(() => /did not let/.test(document.querySelector('li.offer').textContent));
    assert.equal(await tab.locator('[data-action="save-beside"]').isEnabled(), true, 'refused: the offer stays');
    await tab.evaluate(() => { window.denyWrite = false; });
    await tab.locator('[data-action="save-beside"]').click();
    await tab.waitForFunction(() => /written beside its input/.test(document.querySelector('li.offer').textContent));
    await tab.evaluate(() => window.release());
    await done();
    assert.deepEqual(await savedIn(tab, recordings.name), { files: expected, entries: outputs }, 'agreed before converting');

    await drop();
    await done();
    assert.deepEqual((await savedIn(tab, recordings.name)).files, inputs, 'nothing written before the user agrees');
    await tab.locator('[data-action="save-beside"]').click();
    await tab.waitForFunction((count) => document.querySelectorAll('li.result[data-saved]').length === count, outputs.length);
    assert.deepEqual(await savedIn(tab, recordings.name), { files: expected, entries: outputs }, 'agreed after converting');
    for (const wave of recordings.waves) {
        await expectNativeResult(tab, { name: wave.path }, nativeResult(path.basename(wave.path), wave.bytes));
    }
    // The offer goes with the last of its folder's entries.
    await tab.locator('#remove-finished').click();
    assert.equal(await tab.locator('#results > li').count(), 0);
    assert.deepEqual(trouble, []);
    await context.close();
});

// The site as Pages publishes it (build/web/site), served from 127.0.0.1, a
// secure context: the browser finds its manifest with the file handlers, its
// service worker takes over, and the page opens and converts with the
// browser offline; files handed to the page's launch queue (as the
// installed app is given the files it is opened with) convert. (Where the
// browser has no launch queue outside an installed app, the test gives the
// page one that takes its consumer.)
test('the site: its manifest and file handlers, its service worker, offline, and the launch queue', async () => {
    const site = path.join(path.dirname(page), 'site');
    const siteServer = await serveFolder(site);
    const context = await browser.newContext({ acceptDownloads: true });
    await context.addInitScript(testHooks, {});
    await context.addInitScript(() => {
        window.launchConsumers = [];
        if (window.launchQueue) {
            const setConsumer = window.launchQueue.setConsumer.bind(window.launchQueue);
            window.launchQueue.setConsumer = (consumer) => {
                window.launchConsumers.push(consumer);
                setConsumer(consumer);
            };
        } else {
            window.launchQueue = { setConsumer: (consumer) => window.launchConsumers.push(consumer) };
        }
    });
    const trouble = [];
    context.on('request', (request) => {
        if (!request.url().startsWith(siteServer.url) && !request.url().startsWith('blob:')) {
            trouble.push('a request for ' + request.url());
        }
    });
    const tab = await context.newPage();
    tab.on('pageerror', (error) => trouble.push('a page error: ' + error.message));
    await tab.goto(siteServer.url);

    const devtools = await context.newCDPSession(tab);
    const manifest = await devtools.send('Page.getAppManifest');
    assert.deepEqual(manifest.errors, []);
    const parsed = JSON.parse(manifest.data);
    assert.equal(parsed.display, 'standalone');
    assert.deepEqual(parsed.icons.map((icon) => icon.sizes), ['48x48', '192x192', '256x256', '512x512']);
    assert.deepEqual(parsed.file_handlers[0].accept,
        { 'audio/wav': ['.wav'], 'audio/x-wav': ['.wav'], 'audio/vnd.wave': ['.wav'] });
    for (const icon of parsed.icons) assert.ok(fs.existsSync(path.join(site, icon.src)), icon.src);

    assert.equal(await tab.evaluate(async () => Boolean((await navigator.serviceWorker.ready).active)), true);
    await context.setOffline(true);
    await tab.reload();
    assert.equal(await tab.evaluate(() => Boolean(navigator.serviceWorker.controller)), true);
    await hand(tab, 'dropped', [fixtures[1]]);
    await expectNativeResult(tab, fixtures[1], nativeResult(fixtures[1].name, fixtures[1].bytes));

    const launched = { name: 'launched.wav', bytes: fixtures[2].bytes };
    await tab.evaluate(async ({ name, base64 }) => {
        const root = await navigator.storage.getDirectory();
        const handle = await root.getFileHandle(name, { create: true });
        const writable = await handle.createWritable();
        await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
        await writable.close();
        for (const consumer of window.launchConsumers) consumer({ files: [handle] });
    }, { name: launched.name, base64: Buffer.from(launched.bytes).toString('base64') });
    await expectNativeResult(tab, launched, nativeResult(launched.name, launched.bytes));
    assert.deepEqual(trouble, []);
    await context.close();
    siteServer.close();
});

// Save all, after two drops of files of one name: both outputs, told apart.
test('save all keeps two outputs of one name apart', async () => {
    const { context, tab, trouble } = await open(served);
    const first = { name: 'take.wav', bytes: fixtures[1].bytes };
    const second = { name: 'take.wav', bytes: fixtures[2].bytes };
    await hand(tab, 'dropped', [first]);
    await tab.locator('li[data-state="done"] a[download]').waitFor();
    await hand(tab, 'dropped', [second]);
    await tab.waitForFunction(() => document.querySelectorAll('a[download]').length === 2);
    const [download] = await Promise.all([tab.waitForEvent('download'),
        tab.locator('[data-action="save-all"]').click()]);
    const zipped = readZip(fs.readFileSync(await download.path())).map((entry) => [entry.name, entry.bytes]);
    assert.deepEqual(zipped, [['Dec_take.wav', nativeResult('take.wav', first.bytes).output],
        ['Dec_take (2).wav', nativeResult('take.wav', second.bytes).output]]);
    assert.equal(await tab.locator('#save-all-status').textContent(), '2 outputs saved in decoded.zip');
    assert.deepEqual(trouble, []);
    await context.close();
});

test('entries can be removed, one or all finished at once, and their outputs are let go', async () => {
    const { context, tab, trouble } = await open(served);
    const files = [fixtures[1], fixtures[2], badFiles[0]];
    await hand(tab, 'dropped', files);
    for (const file of files) await entry(tab, file.name);
    const first = await entry(tab, files[0].name);
    const url = await first.locator('a[download]').getAttribute('href');
    await tab.getByRole('button', { name: 'Remove ' + files[0].name }).click();
    assert.equal(await tab.locator('li.result').count(), 2);
    assert.deepEqual(await tab.evaluate(() => window.revoked), [url]);
    await tab.getByRole('button', { name: 'Remove all finished' }).click();
    assert.equal(await tab.locator('li.result').count(), 0);
    assert.equal(await tab.evaluate(() => window.revoked.length), 2);
    assert.equal(await tab.locator('#remove-finished').isHidden(), true);
    assert.deepEqual(trouble, []);
    await context.close();
});

test('an output name longer than 255 bytes gets the write message, as from the program', async () => {
    const { context, tab, trouble } = await open(served);
    const file = { name: 'a'.repeat(248) + '.wav', bytes: sweep };
    const expected = nativeResult(file.name, file.bytes);
    assert.match(expected.printed, /^Decoded wave could not be written\./);
    await hand(tab, 'dropped', [file]);
    await expectNativeResult(tab, file, expected);
    assert.deepEqual(trouble, []);
    await context.close();
});

test('keyboard: Enter and Space open the pickers', async () => {
    const { context, newTab, trouble } = await open(served);
    for (const picker of ['#choose', '#choose-folder']) {
        for (const key of ['Enter', ' ']) {
            const tab = await newTab();
            const [chooser] = await Promise.all([tab.waitForEvent('filechooser', { timeout: 10000 }),
                tab.locator(picker).press(key)]);
            await chooser.setFiles(picker === '#choose' ? [] : fs.mkdtempSync(path.join(work, 'empty_')));
            await tab.close();
        }
    }
    assert.deepEqual(trouble, []);
    await context.close();
});

// axe-core, loaded into the page by the test alone, finds nothing to mend,
// before and after conversions, in the light and the dark scheme.
test('accessibility: axe-core finds no violation', { skip: !process.env.IMA_ADPCM_AXE }, async () => {
    const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js', { paths: [process.env.IMA_ADPCM_AXE] }), 'utf8');
    for (const colorScheme of ['light', 'dark']) {
        const { context, tab, trouble } = await open(served);
        await tab.emulateMedia({ colorScheme });
        await tab.addScriptTag({ content: axe });
        const violations = async () => (await tab.evaluate(() => window.axe.run(document)))
            .violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(await violations(), [], `${colorScheme}, before`);
        await hand(tab, 'dropped', [fixtures[1], badFiles[0]]);
        await entry(tab, fixtures[1].name);
        await entry(tab, badFiles[0].name);
        assert.deepEqual(await violations(), [], `${colorScheme}, after`);
        // The last result is announced.
        assert.equal(await tab.locator('#announce').textContent(),
            'pcm.wav: ' + pageWords(nativeResult('pcm.wav', badFiles[0].bytes).printed));
        // A dropped folder: paths, the line of other files, the offer to write beside the inputs.
        const recordings = folderOfRecordings(fs.mkdtempSync(path.join(work, 'axe_')));
        await dropFolder(context, tab, recordings.folder);
        for (const wave of recordings.waves) await entry(tab, wave.path);
        await tab.locator('li.offer').waitFor();
        assert.deepEqual(await violations(), [], `${colorScheme}, after a folder`);
        assert.deepEqual(trouble, []);
        await context.close();
    }
});

test('a file too large for the browser gets a message, unread', async () => {
    const file = { name: 'huge.wav', path: path.join(work, 'huge.wav') };
    fs.writeFileSync(file.path, sweep.subarray(0, 60));
    fs.truncateSync(file.path, 256 * 1024 * 1024 + 1);  // sparse
    const { context, tab, trouble } = await open(served);
    await hand(tab, 'picked', [file]);
    const shown = await entry(tab, file.name);
    assert.match(await shown.locator('.message').textContent(), /larger than 256 MiB/);
    assert.equal(await shown.locator('a[download]').count(), 0);
    assert.deepEqual(trouble, []);
    await context.close();
});

test('the server was asked for the page alone', () => {
    assert.ok(server.requests.length > 0);
    assert.deepEqual([...new Set(server.requests)], ['/' + path.basename(page)]);
});

test('a screenshot after a folder was converted, for the README', { skip: !process.env.IMA_ADPCM_SCREENSHOT }, async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 700 }, colorScheme: 'light' });
    const tab = await context.newPage();
    await tab.goto(served);
    const folder = path.join(fs.mkdtempSync(path.join(work, 'shot_')), 'dictation');
    const mono = fixtures.find((f) => f.name === 'ffmpeg_mono_512.wav').bytes;
    const files = { 'monday/interview.wav': mono, 'tuesday/interview.wav': mono, 'tuesday/memo.wav': Wave.pcm(),
        'tuesday/notes.txt': Buffer.from('call back\n') };
    for (const [name, bytes] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
        fs.writeFileSync(path.join(folder, name), bytes);
    }
    await dropFolder(context, tab, folder);
    for (const name of Object.keys(files).filter((name) => name.endsWith('.wav'))) await entry(tab, name);
    await tab.locator('li.offer').waitFor();
    await tab.mouse.move(0, 0);
    await tab.screenshot({ path: process.env.IMA_ADPCM_SCREENSHOT, fullPage: true });
    await context.close();
});
