// The browser page's speed against the native program's, side by side, in
// the three engines: in interleaved rounds, the page (opened from disk) in
// Chromium, Firefox ESR and WebKit converts a 15-minute 44100 Hz stereo
// file, timed from the moment the file is handed to the page until its
// output is ready (read back), which must be as long as the native program's
// output; and the native program converts the same
// file, timed by its wall time, once writing its output to the disk as
// users run it, and once to memory (/dev/shm), as the page keeps its
// output. And in each engine what the page cannot do without, with no
// decoding: the file read in the page's pieces (four at once), and a Blob as
// large as the output made of 4 MiB parts and read back. Prints the medians
// and their ratios.
//   node bench/web_bench.cjs PAGE NATIVE_PROGRAM NODE_MODULES INPUT [ROUNDS]
// NODE_MODULES holds playwright-core and puppeteer-core.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { startChromium, startFirefox, startWebKit } = require('../tests/web/web_support.cjs');

const [page, native, modules, input, roundsText] = process.argv.slice(2);
if (!input) {
    console.error('usage: node bench/web_bench.cjs PAGE NATIVE_PROGRAM NODE_MODULES INPUT [ROUNDS]');
    process.exit(2);
}
const rounds = Number(roundsText || 9);

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

(async () => {
    // The native program converts copies in folders of its own.
    const folders = { disk: fs.mkdtempSync(path.join(os.tmpdir(), 'ima_adpcm_web_bench_')) };
    if (fs.existsSync('/dev/shm')) folders.memory = fs.mkdtempSync('/dev/shm/ima_adpcm_web_bench_');
    const copies = {};
    const nativeTimes = {};
    for (const [where, folder] of Object.entries(folders)) {
        copies[where] = path.join(folder, path.basename(input));
        fs.copyFileSync(input, copies[where]);
        nativeTimes[where] = [];
    }

    // The length the page shows for the native program's output (as
    // page.js writes it: 22050 16-bit samples a second after a 44-byte header).
    const expectedLength = (() => {
        const run = spawnSync(native, [copies.disk], { stdio: 'ignore' });
        if (run.status !== 0) throw new Error('the native program failed');
        const output = path.join(path.dirname(copies.disk), 'Dec_' + path.basename(copies.disk));
        const seconds = (fs.statSync(output).size - 44) / 2 / 22050;
        const minutes = Math.floor(seconds / 60);
        return minutes + ':' + (seconds - 60 * minutes).toFixed(1).padStart(4, '0');
    })();

    const engines = {
        Chromium: await startChromium(path.join(modules, 'playwright-core')),
        'Firefox ESR': await startFirefox(path.join(modules, 'puppeteer-core')),
        WebKit: await startWebKit(),
    };
    const times = {};
    const floors = {};
    for (const name of Object.keys(engines)) {
        times[name] = [];
        floors[name] = [];
    }
    const outputBytes = fs.statSync(path.join(path.dirname(copies.disk), 'Dec_' + path.basename(copies.disk))).size;
    // Each waits for the others to settle: a browser may store a large
    // output's data on the disk after it is ready, and the program flushes
    // its output to the disk.
    const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));
    // Each round a fresh page, as a user opens it and picks a file. The
    // file is timed from the picker's change, when the page is handed the
    // file, to its entry's state "done", when the output is ready.
    const watch = () => {
        window.benchTimes = [];
        let started;
        document.getElementById('choose').addEventListener('change', () => {
            started = performance.now();
        }, true);
        new MutationObserver((changes) => {
            const now = performance.now();
            for (const change of changes) {
                if (change.type === 'attributes' && change.target.dataset.state === 'done') {
                    const length = change.target.querySelector('.duration');
                    window.benchTimes.push({ ms: now - started, length: length && length.textContent });
                }
            }
        }).observe(document.getElementById('results'), { subtree: true, attributeFilter: ['data-state'] });
    };
    for (let round = 0; round <= rounds; round++) {
        for (const [name, engine] of Object.entries(engines)) {
            const tab = await engine.open(pathToFileURL(path.resolve(page)).href);
            await tab.run(watch);
            await settle();
            await tab.pick([path.resolve(input)]);
            let done = null;
            for (let waited = 0; waited < 120000 && !done; waited += 50) {
                done = await tab.run(() => (window.benchTimes.length ? window.benchTimes[0] : null));
                if (!done) await new Promise((resolve) => setTimeout(resolve, 50));
            }
            if (!done) throw new Error(name + ': no output in two minutes');
            if (done.length !== expectedLength) {
                throw new Error(`${name}: an output of ${done.length}, where the native one lasts ${expectedLength}`);
            }
            if (round > 0) times[name].push(done.ms / 1000);  // a first round to warm up all
            await tab.close();

            // The floor: the picker's file read and a Blob made, on a page
            // whose picker (a copy, without the page's handler) converts nothing.
            const bare = await engine.open(pathToFileURL(path.resolve(page)).href);
            await bare.run(() => {
                const chooser = document.getElementById('choose');
                chooser.replaceWith(chooser.cloneNode(true));
            });
            await settle();
            await bare.pick([path.resolve(input)]);
            const floorMs = await bare.run(async (bytes) => {
                const file = document.getElementById('choose').files[0];
                const started = performance.now();
                const kPiece = 4 << 20;
                let next = 0;
                const reader = async () => {
                    for (let at; (at = next) < file.size;) {
                        next += kPiece;
                        await file.slice(at, at + kPiece).arrayBuffer();
                    }
                };
                const parts = [];
                const maker = async () => {
                    for (let made = 0; made < bytes; made += kPiece) {
                        parts.push(new Blob([new Uint8Array(Math.min(kPiece, bytes - made))]));
                        await new Promise((resolve) => setTimeout(resolve));
                    }
                };
                await Promise.all([reader(), reader(), reader(), reader(), maker()]);
                await new Blob(parts).slice(-2).arrayBuffer();
                return performance.now() - started;
            }, outputBytes);
            if (round > 0) floors[name].push(floorMs / 1000);
            await bare.close();
        }
        for (const where of Object.keys(copies)) {
            await settle();
            const start = process.hrtime.bigint();
            const run = spawnSync(native, [copies[where]], { stdio: 'ignore' });
            const seconds = Number(process.hrtime.bigint() - start) / 1e9;
            if (run.status !== 0) throw new Error('the native program failed');
            if (round > 0) nativeTimes[where].push(seconds);
        }
    }
    for (const engine of Object.values(engines)) await engine.stop();
    for (const folder of Object.values(folders)) fs.rmSync(folder, { recursive: true });

    const inputMiB = (fs.statSync(input).size / (1 << 20)).toFixed(1);
    console.log(`${path.basename(input)} (${inputMiB} MiB), medians of ${rounds} rounds after one to warm up:`);
    for (const [where, seconds] of Object.entries(nativeTimes)) {
        console.log(`  the native program, its output to ${where}, wall time: ${median(seconds).toFixed(3)} s`);
    }
    for (const [name, seconds] of Object.entries(times)) {
        const ratios = Object.entries(nativeTimes).map(([where, native]) =>
            `page/native (${where}) ${(median(seconds) / median(native)).toFixed(2)}`).join(', ');
        console.log(`  the page in ${name}, from the file handed over to its output ready: ` +
            `${median(seconds).toFixed(3)} s; ${ratios}`);
        const floor = median(floors[name]);
        console.log(`    reading the file and making the output's Blob alone: ${floor.toFixed(3)} s; ` +
            `floor/native (disk) ${(floor / median(nativeTimes.disk)).toFixed(2)}`);
    }
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
