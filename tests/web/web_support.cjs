// Helpers for the browser page's tests and benchmark: wave files made to
// order, and the three engines (Debian's Chromium, Firefox ESR and WebKit)
// started and driven alike.
'use strict';
const { spawn } = require('node:child_process');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');

function chunk(id, body) {
    const header = Buffer.alloc(8);
    header.write(id, 0, 'latin1');
    header.writeUInt32LE(body.length, 4);
    return Buffer.concat([header, body, Buffer.alloc(body.length % 2)]);
}

function riff(chunks) {
    const body = Buffer.concat([Buffer.from('WAVE', 'latin1'), ...chunks]);
    const header = Buffer.alloc(8);
    header.write('RIFF', 0, 'latin1');
    header.writeUInt32LE(body.length, 4);
    return Buffer.concat([header, body]);
}

// A seeded stream of bytes (a linear congruential generator), so that every
// run makes the same files.
function randomBytes(count, seed) {
    const bytes = Buffer.alloc(count);
    let state = seed >>> 0;
    for (let i = 0; i < count; i++) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        bytes[i] = state >>> 24;
    }
    return bytes;
}

const Wave = {
    // An IMA ADPCM file of `blocks` random blocks, with the usual 20-byte
    // format chunk, a fact chunk and the data chunk.
    ima({ channels = 1, blockAlign = 512, blocks = 4, seed = 1 } = {}) {
        const rate = channels === 2 ? 44100 : 22050;
        const perBlock = Math.floor(((blockAlign - 4 * channels) * 2) / Math.max(channels, 1)) + 1;
        const format = Buffer.alloc(20);
        format.writeUInt16LE(0x11, 0);
        format.writeUInt16LE(channels, 2);
        format.writeUInt32LE(rate, 4);
        format.writeUInt32LE(Math.floor((rate * blockAlign) / perBlock), 8);
        format.writeUInt16LE(blockAlign, 12);
        format.writeUInt16LE(4, 14);
        format.writeUInt16LE(2, 16);
        format.writeUInt16LE(perBlock, 18);
        const data = randomBytes(blockAlign * blocks, seed);
        for (let block = 0; block < blocks; block++) {
            for (let channel = 0; channel < channels; channel++) data[block * blockAlign + 4 * channel + 2] %= 89;
        }
        const fact = Buffer.alloc(4);
        fact.writeUInt32LE(blocks * perBlock, 0);
        return riff([chunk('fmt ', format), chunk('fact', fact), chunk('data', data)]);
    },
    // A 16-bit PCM file: another format, which the program refuses.
    pcm() {
        const format = Buffer.alloc(16);
        format.writeUInt16LE(1, 0);
        format.writeUInt16LE(1, 2);
        format.writeUInt32LE(22050, 4);
        format.writeUInt32LE(44100, 8);
        format.writeUInt16LE(2, 12);
        format.writeUInt16LE(16, 14);
        return riff([chunk('fmt ', format), chunk('data', randomBytes(4000, 2))]);
    },
};

// CRC-32, as zip files hold it.
function crc32(bytes) {
    let crc = ~0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
    return ~crc >>> 0;
}

// The entries of a zip file (without ZIP64), from its central directory:
// [{ name, method, crcMatches, bytes }], bytes as stored.
function readZip(zip) {
    let end = zip.length - 22;
    while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
    if (end < 0) throw new Error('no end of central directory');
    const count = zip.readUInt16LE(end + 10);
    let at = zip.readUInt32LE(end + 16);
    const entries = [];
    for (let k = 0; k < count; k++) {
        if (zip.readUInt32LE(at) !== 0x02014b50) throw new Error('a broken central directory');
        const method = zip.readUInt16LE(at + 10);
        const crc = zip.readUInt32LE(at + 16);
        const size = zip.readUInt32LE(at + 20);
        const nameLength = zip.readUInt16LE(at + 28);
        const skip = nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
        const local = zip.readUInt32LE(at + 42);
        const name = zip.subarray(at + 46, at + 46 + nameLength).toString('utf8');
        const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
        const bytes = zip.subarray(data, data + size);
        entries.push({ name, method, crcMatches: crc32(bytes) === crc, bytes });
        at += 46 + skip;
    }
    return entries;
}

// A 44100 Hz stereo file of `minutes` minutes with 1024-byte blocks: random
// codes, and block headers whose step indexes stay in range.
function stereoMinutes(minutes) {
    const blocks = Math.ceil((minutes * 60 * 44100) / 1017);
    return Wave.ima({ channels: 2, blockAlign: 1024, blocks, seed: minutes });
}

// Debian's Chromium, headless, without the background connections that a
// closed network refuses. playwright-core downloads no browser of its own.
function launchChromium(playwright) {
    return playwright.chromium.launch({
        executablePath: process.env.IMA_ADPCM_CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--no-first-run', '--disable-quic'],
    });
}

// The three engines, each as a browser whose open(url) gives a page that
// runs a function in itself (run), has files picked with its picker
// (pick; or with another picker, such as the folder picker, given as the
// second argument), and closes. Chromium through playwright-core, as launchChromium
// starts it:
async function startChromium(playwrightFolder) {
    const browser = await launchChromium(require(path.resolve(playwrightFolder)));
    return {
        async open(url) {
            const context = await browser.newContext();
            const tab = await context.newPage();
            await tab.goto(url);
            return {
                run: (fn, ...args) => tab.evaluate(fn, ...args),
                pick: (paths, picker = '#choose') => tab.setInputFiles(picker, paths),
                close: () => context.close(),
            };
        },
        stop: () => browser.close(),
    };
}

// Firefox ESR through puppeteer-core, over WebDriver BiDi:
async function startFirefox(puppeteerFolder) {
    const browser = await require(path.resolve(puppeteerFolder)).launch({
        browser: 'firefox',
        executablePath: process.env.IMA_ADPCM_FIREFOX || '/usr/bin/firefox-esr',
        headless: true,
    });
    return {
        async open(url) {
            const tab = await browser.newPage();
            await tab.goto(url);
            return {
                run: (fn, ...args) => tab.evaluate(fn, ...args),
                pick: async (paths, picker = '#choose') => (await tab.$(picker)).uploadFile(...paths),
                close: () => tab.close(),
            };
        },
        stop: () => browser.close(),
    };
}

// A port that nothing listens on, for WebKitWebDriver.
function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.on('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// WebKit's MiniBrowser through WebKitWebDriver, over plain W3C WebDriver,
// each page in a session of its own, in an Xvfb that picks a free display.
// Both are ended by their ids when the browser is stopped or the test ends.
// A session that WebKitWebDriver does not open within a minute (a
// MiniBrowser that never came up) is asked for again of a fresh driver,
// twice at most; what the drivers said is then shown.
async function startWebKit() {
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
    const display = await new Promise((resolve, reject) => {
        let said = '';
        xvfb.stdout.on('data', (bytes) => {
            said += bytes;
            if (said.includes('\n')) resolve(':' + said.trim());
        });
        xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
    });
    let port;
    let driver;
    const said = [];
    const endAll = () => {
        if (driver) driver.kill();
        xvfb.kill();
    };
    process.on('exit', endAll);
    const call = (method, address, body) => new Promise((resolve, reject) => {
        const data = body === undefined ? undefined : JSON.stringify(body);
        const request = http.request({ host: '127.0.0.1', port, method, path: address,
            headers: data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {} },
        (response) => {
            const parts = [];
            response.on('data', (part) => parts.push(part));
            response.on('end', () => {
                const { value } = JSON.parse(Buffer.concat(parts).toString('utf8'));
                if (value && value.error) reject(new Error(`WebDriver ${address}: ${value.error}: ${value.message}`));
                else resolve(value);
            });
        });
        request.on('error', reject);
        request.end(data);
    });
    const startDriver = async () => {
        if (driver) driver.kill();
        port = await freePort();
        driver = spawn('WebKitWebDriver', ['--port=' + port], { env: { ...process.env, DISPLAY: display },
            stdio: ['ignore', 'pipe', 'pipe'] });
        for (const stream of [driver.stdout, driver.stderr]) stream.on('data', (bytes) => said.push(String(bytes)));
        for (let tries = 0; ; tries++) {
            try {
                await call('GET', '/status');
                return;
            } catch (error) {
                if (tries > 100) throw error;
                await new Promise((resolve) => setTimeout(resolve, 100));
            }
        }
    };
    await startDriver();
    const miniBrowser = process.env.IMA_ADPCM_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
    return {
        async open(url) {
            const capabilities = { alwaysMatch: {
                'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } } };
            let sessionId;
            for (let attempt = 1; !sessionId; attempt++) {
                let timer;
                const late = new Promise((resolve) => {
                    timer = setTimeout(resolve, 60000);
                });
                const opened = await Promise.race([call('POST', '/session', { capabilities }), late]);
                clearTimeout(timer);
                if (opened) {
                    sessionId = opened.sessionId;
                } else if (attempt === 3) {
                    throw new Error('WebKitWebDriver opened no session in a minute, three times:\n' + said.join(''));
                } else {
                    await startDriver();
                }
            }
            const session = '/session/' + sessionId;
            await call('POST', session + '/url', { url });
            // Runs `fn` in the page with `args`, waiting for what it promises.
            const script = (fn) => 'const done = arguments[arguments.length - 1];' +
                `Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1)))` +
                '.then((value) => done({ value }), (error) => done({ failed: String(error) }));';
            return {
                async run(fn, ...args) {
                    const result = await call('POST', session + '/execute/async', { script: script(fn), args });
                    if ('failed' in result) throw new Error(result.failed);
                    return result.value;
                },
                async pick(paths, picker = '#choose') {
                    const element = Object.values(await call('POST', session + '/element',
                        { using: 'css selector', value: picker }))[0];
                    await call('POST', `${session}/element/${element}/value`, { text: paths.join('\n') });
                },
                close: () => call('DELETE', session),
            };
        },
        stop() {
            endAll();
            process.removeListener('exit', endAll);
        },
    };
}

// Serves the page alone from 127.0.0.1, noting every request made of the
// server: { url, requests, close }.
async function servePage(page) {
    const fs = require('node:fs');
    const requests = [];
    const server = http.createServer((request, response) => {
        requests.push(request.url);
        if (request.url !== '/' + path.basename(page)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fs.readFileSync(page));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}/${path.basename(page)}`,
        requests,
        close: () => server.close(),
    };
}

// Serves a folder's files from 127.0.0.1, by their names, with their types,
// noting every request made of the server: { url, requests, close }; the
// url is the folder's.
async function serveFolder(folder) {
    const fs = require('node:fs');
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.png': 'image/png',
        '.webmanifest': 'application/manifest+json', '.txt': 'text/plain; charset=utf-8' };
    const requests = [];
    const server = http.createServer((request, response) => {
        requests.push(request.url);
        const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
        const file = path.join(folder, name);
        if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.close() };
}

module.exports = { Wave, readZip, stereoMinutes, launchChromium, startChromium, startFirefox, startWebKit, servePage, serveFolder };
