// The browser page's speed against the native program's, side by side: in
// interleaved rounds, the page (in Debian's Chromium, opened from disk)
// converts a 15-minute 44100 Hz stereo file, timed from the moment the file
// is handed to the page until its download is ready; and the native program
// converts the same file, timed by its wall time, once writing its output to
// the disk as users run it, and once to memory (/dev/shm), as the page
// keeps its output. Prints the medians and their ratios.
//   node bench/web_bench.cjs PAGE NATIVE_PROGRAM PLAYWRIGHT_CORE_FOLDER INPUT [ROUNDS]
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchChromium } = require('../tests/web/web_support.cjs');

const [page, native, playwrightFolder, input, roundsText] = process.argv.slice(2);
if (!input) {
    console.error('usage: node bench/web_bench.cjs PAGE NATIVE_PROGRAM PLAYWRIGHT_CORE_FOLDER INPUT [ROUNDS]');
    process.exit(2);
}
const rounds = Number(roundsText || 9);
const playwright = require(path.resolve(playwrightFolder));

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

    const browser = await launchChromium(playwright);
    const context = await browser.newContext();
    // Each waits for the other to settle: the browser stores a large
    // download's data on the disk after it is ready, and the program
    // flushes its output to the disk.
    const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));
    // Each round a fresh tab, as a user opens the page and drops a file: the
    // downloads of earlier rounds, which a tab keeps, do not weigh on it.
    // The entry is timed from its appearance, when the page is handed the
    // file, to its state "done", when the download is ready.
    const times = [];
    for (let round = 0; round <= rounds; round++) {
        const tab = await context.newPage();
        await tab.goto(pathToFileURL(path.resolve(page)).href);
        await tab.evaluate(() => {
            window.benchTimes = [];
            const started = new Map();
            new MutationObserver((changes) => {
                const now = performance.now();
                for (const change of changes) {
                    for (const added of change.addedNodes) started.set(added, now);
                    if (change.type === 'attributes' && change.target.dataset.state === 'done') {
                        window.benchTimes.push(now - started.get(change.target));
                    }
                }
            }).observe(document.getElementById('results'),
                { childList: true, subtree: true, attributeFilter: ['data-state'] });
        });
        await settle();
        await tab.setInputFiles('#choose', input);
        await tab.waitForFunction(() => window.benchTimes.length === 1, null, { timeout: 120000 });
        times.push(await tab.evaluate(() => window.benchTimes[0]));
        await tab.close();
        for (const where of Object.keys(copies)) {
            await settle();
            const start = process.hrtime.bigint();
            const run = spawnSync(native, [copies[where]], { stdio: 'ignore' });
            const seconds = Number(process.hrtime.bigint() - start) / 1e9;
            if (run.status !== 0) throw new Error('the native program failed');
            if (round > 0) nativeTimes[where].push(seconds);  // a first round to warm up all
        }
    }
    const web = times.slice(1).map((ms) => ms / 1000);
    await browser.close();
    for (const folder of Object.values(folders)) fs.rmSync(folder, { recursive: true });

    const inputMiB = (fs.statSync(input).size / (1 << 20)).toFixed(1);
    console.log(`${path.basename(input)} (${inputMiB} MiB), medians of ${rounds} rounds after one to warm up:`);
    console.log(`  the page, from the file handed over to its download ready: ${median(web).toFixed(3)} s` +
        ` (first round ${(times[0] / 1000).toFixed(3)} s)`);
    for (const [where, seconds] of Object.entries(nativeTimes)) {
        console.log(`  the native program, its output to ${where}, wall time: ${median(seconds).toFixed(3)} s;` +
            ` page/native: ${(median(web) / median(seconds)).toFixed(2)}`);
    }
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
