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
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { Wave, stereoMinutes, launchChromium } = require('./web_support.cjs');

const page = path.resolve(process.env.IMA_ADPCM_PAGE || 'build/web/ima_adpcm_decoder.html');
const native = path.resolve(process.env.IMA_ADPCM_NATIVE || 'build/linux/ima_adpcm_decoder');
const playwright = require(path.resolve(process.env.IMA_ADPCM_PLAYWRIGHT || 'build/web-test/node_modules/playwright-core'));
const root = path.resolve(__dirname, '..', '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ima_adpcm_page_'));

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

let browser;
let server;
let served;
const requests = [];
before(async () => {
    browser = await launchChromium(playwright);
    server = http.createServer((request, response) => {
        requests.push(request.url);
        if (request.url !== '/' + path.basename(page)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fs.readFileSync(page));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    served = `http://127.0.0.1:${server.address().port}/${path.basename(page)}`;
});
after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    fs.rmSync(work, { recursive: true, force: true });
});

// A fresh page at `url` in a context of its own, watched for requests
// beyond it, dialogs and errors. (Each test downloads from its own tabs:
// Chromium may hold back a tab's downloads after many.)
async function open(url) {
    const context = await browser.newContext({ acceptDownloads: true });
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
        const message = expected.printed || 'Left alone: the file has neither one nor two channels.';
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

    // While it converts, a file is picked and then deleted before its turn:
    // the browser cannot read it, and the program says so.
    test(`${origin}: a 15-minute stereo file, and a file gone before its turn`, async () => {
        const file = { name: 'stereo_15min.wav', path: path.join(work, 'stereo_15min.wav') };
        if (!fs.existsSync(file.path)) fs.writeFileSync(file.path, stereoMinutes(15));
        const gone = { name: 'gone.wav', path: path.join(work, 'gone.wav') };
        fs.writeFileSync(gone.path, sweep);
        const { context, tab, trouble } = await open(url());
        await hand(tab, 'picked', [file]);
        await hand(tab, 'picked', [gone]);
        fs.rmSync(gone.path);
        await expectNativeResult(tab, file, nativeResult(file.name, fs.readFileSync(file.path)));
        await expectNativeResult(tab, gone, { printed: 'Wave file could not be read. Press [Enter] to exit ' });
        assert.deepEqual(trouble, []);
        await context.close();
    });
}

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
    assert.ok(requests.length > 0);
    assert.deepEqual([...new Set(requests)], ['/' + path.basename(page)]);
});

test('a screenshot after a conversion, for the README', { skip: !process.env.IMA_ADPCM_SCREENSHOT }, async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 620 }, colorScheme: 'light' });
    const tab = await context.newPage();
    await tab.goto(served);
    const recording = { name: 'interview.wav', bytes: fixtures.find((f) => f.name === 'ffmpeg_mono_512.wav').bytes };
    await hand(tab, 'dropped', [badFiles[0], recording]);
    await entry(tab, recording.name);
    await entry(tab, badFiles[0].name);
    await tab.screenshot({ path: process.env.IMA_ADPCM_SCREENSHOT });
    await context.close();
});
