// The browser page's speed against the native program's, side by side: in
// interleaved rounds, the page (in Debian's Chromium, opened from disk)
// converts a 15-minute 44100 Hz stereo file, timed from the moment the file
// is handed to the page until its download is ready; and the native program
// converts the same file, timed by its wall time. Prints the medians and
// their ratio.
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
    // The native program converts a copy in a folder of its own.
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ima_adpcm_web_bench_'));
    const copy = path.join(work, path.basename(input));
    fs.copyFileSync(input, copy);

    const browser = await launchChromium(playwright);
    const context = await browser.newContext();
    const tab = await context.newPage();
    await tab.goto(pathToFileURL(path.resolve(page)).href);
    // Times each entry from its appearance, when the page is handed the
    // file, to its state "done", when the download is ready.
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
        }).observe(document.getElementById('results'), { childList: true, subtree: true, attributeFilter: ['data-state'] });
    });

    const web = [];
    const nativeTimes = [];
    for (let round = 0; round <= rounds; round++) {
        await tab.evaluate(() => document.getElementById('results').replaceChildren());
        await tab.setInputFiles('#choose', input);
        await tab.waitForFunction((count) => window.benchTimes.length === count, round + 1, { timeout: 120000 });
        const start = process.hrtime.bigint();
        const run = spawnSync(native, [copy], { stdio: 'ignore' });
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        if (run.status !== 0) throw new Error('the native program failed');
        if (round === 0) continue;  // a first round to warm up both
        nativeTimes.push(seconds);
    }
    const times = await tab.evaluate(() => window.benchTimes);
    web.push(...times.slice(1).map((ms) => ms / 1000));
    await browser.close();
    fs.rmSync(work, { recursive: true });

    const inputMiB = (fs.statSync(input).size / (1 << 20)).toFixed(1);
    console.log(`${path.basename(input)} (${inputMiB} MiB), medians of ${rounds} rounds after one to warm up:`);
    console.log(`  the page, from the file handed over to its download ready: ${median(web).toFixed(3)} s` +
        ` (first round ${(times[0] / 1000).toFixed(3)} s)`);
    console.log(`  the native program, wall time: ${median(nativeTimes).toFixed(3)} s`);
    console.log(`  page/native: ${(median(web) / median(nativeTimes)).toFixed(2)}`);
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
