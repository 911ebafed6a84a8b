// The site's service worker: it keeps the site's few files, so that the
// page, and the app installed from it, open and convert offline. Each
// version keeps its own copy (the build puts the version into this file, so
// that a new one is installed and takes over at once); files are given from
// the copy, and asked of the network only where the copy lacks them.
'use strict';

const kCopy = 'ima-adpcm-decoder-@VERSION@';
const kFiles = ['./', 'manifest.webmanifest', 'README.txt', 'ima_adpcm_decoder-48.png',
    'ima_adpcm_decoder-192.png', 'ima_adpcm_decoder-256.png', 'ima_adpcm_decoder-512.png'];

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(kCopy).then((copy) => copy.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((name) => name !== kCopy).map((name) => caches.delete(name))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    if (event.request.method !== 'GET') return;
    // index.html is the page at ./ under another name.
    const url = new URL(event.request.url);
    const asked = url.pathname.endsWith('/index.html') ? new URL('./', url) : event.request;
    event.respondWith(caches.open(kCopy)
        .then((copy) => copy.match(asked, { ignoreSearch: true }))
        .then((kept) => kept || fetch(event.request)));
});
