// Assembles the browser page, one self-contained HTML file: page.html with
// page.css and page.js put in (after client-zip, which makes the zip of
// "Save all"), and the worker's script, which is the program's JavaScript
// (emscripten's), its WebAssembly in base64, and worker.js. The build runs it:
//   node web/assemble.cjs OUTPUT.html PROGRAM.js PROGRAM.wasm ICON.png VERSION [SITE]
// With SITE, a folder, it also writes the site as Pages publishes it there:
// index.html, the same page with a web app manifest and a service worker
// (used only where the page is served: the page on its own asks for nothing
// beyond itself), the manifest, the service worker, the icons beside ICON.png,
// and the README as README.txt.
'use strict';
const fs = require('fs');
const path = require('path');

const [output, programJs, programWasm, icon, version, site] = process.argv.slice(2);
if (!version) {
    console.error('usage: node web/assemble.cjs OUTPUT.html PROGRAM.js PROGRAM.wasm ICON.png VERSION [SITE]');
    process.exit(2);
}
const read = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');

// Script text inside <script> ends at the first "</script": within
// JavaScript's strings and comments "<\/script" means the same.
const inScript = (text) => text.replace(/<\/script/gi, '<\\/script');

const worker = [
    'var decoderWasm = "' + fs.readFileSync(programWasm).toString('base64') + '";',
    fs.readFileSync(programJs, 'utf8'),
    read('worker.js'),
].join('\n');
// client-zip (npm, MIT, vendor/client-zip: version 2.5.1's index.js as
// published) is an ES module; the page's script is not. Its one export
// statement becomes the value of a constant, clientZip.
const clientZipModule = read('vendor/client-zip/index.js');
const exported = /export\{([^}]*)\};?\s*$/.exec(clientZipModule);
if (!exported) throw new Error('vendor/client-zip/index.js: no export statement at its end');
const clientZipLicence = read('vendor/client-zip/LICENSE.txt').trim().replace(/\*\//g, '* /');
const clientZip = '/* client-zip 2.5.1, https://github.com/Touffy/client-zip\n\n' + clientZipLicence + ' */\n' +
    'const clientZip = (() => {\n' + clientZipModule.slice(0, exported.index) + '\nreturn {' +
    exported[1].split(',').map((name) => name.trim().split(/\s+as\s+/)).map(([local, as]) => as + ': ' + local)
        .join(', ') + '};\n})();';

const parts = {
    '@STYLE@': read('page.css'),
    '@SCRIPT@': inScript(clientZip + '\n' + read('page.js')),
    '@WORKER@': inScript(worker),
    '@ICON@': fs.readFileSync(icon).toString('base64'),
    '@VERSION@': version,
};
const fill = (more) => read('page.html').replace(/@[A-Z_]+@/g, (name) => {
    const value = name in more ? more[name] : parts[name];
    if (value === undefined) throw new Error('page.html: no value for ' + name);
    return value;
});
const page = fill({ '@SITE_SOURCES@': '', '@SITE_HEAD@': '', '@SITE_SCRIPT@': '' });
fs.writeFileSync(output, page);
console.log(`${path.basename(output)}: ${page.length} bytes`);

if (site) {
    fs.mkdirSync(site, { recursive: true });
    fs.writeFileSync(path.join(site, 'index.html'), fill({
        '@SITE_SOURCES@': " 'self'; manifest-src 'self'",
        '@SITE_HEAD@': '\n<link rel="manifest" href="manifest.webmanifest">',
        '@SITE_SCRIPT@': "\n<script>\nif ('serviceWorker' in navigator) " +
            "navigator.serviceWorker.register('service-worker.js').catch(() => {});\n</script>",
    }));
    fs.copyFileSync(path.join(__dirname, 'site', 'manifest.webmanifest'), path.join(site, 'manifest.webmanifest'));
    fs.writeFileSync(path.join(site, 'service-worker.js'),
        read('site/service-worker.js').replace(/@VERSION@/g, version));
    for (const size of [48, 192, 256, 512]) {
        const name = `ima_adpcm_decoder-${size}.png`;
        fs.copyFileSync(path.join(path.dirname(icon), name), path.join(site, name));
    }
    fs.copyFileSync(path.join(__dirname, '..', 'README.md'), path.join(site, 'README.txt'));
    console.log(`${site}: the site`);
}
