// Helpers for the browser page's test and benchmark: wave files made to
// order, and Debian's Chromium started for playwright-core.
'use strict';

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

module.exports = { Wave, stereoMinutes, launchChromium };
