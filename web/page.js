// The page: files dropped anywhere on it, or chosen with its picker, wait in
// a queue and go to the worker one after the other; each gets an entry in
// the list of results, with its output to download and to play, or the
// program's message. A folder, dropped or chosen with the folder picker,
// gives every wave file in it and in its subfolders, each shown by its path
// within the folder; where the browser lets the page write into a dropped
// folder, it offers to write each output beside its input, as the program
// does. A worker that dies gives its file a message, and a fresh one takes
// the files still waiting.
'use strict';

(() => {
    const source = document.getElementById('worker-source').textContent;
    const results = document.getElementById('results');
    const chooser = document.getElementById('choose');
    const folderChooser = document.getElementById('choose-folder');
    const zone = document.getElementById('drop-zone');
    const announce = document.getElementById('announce');
    const removeFinished = document.getElementById('remove-finished');
    const saveAll = document.getElementById('save-all');
    const saveAllStatus = document.getElementById('save-all-status');
    const saveToFolder = document.getElementById('save-to-folder');

    const kLeftAlone = 'Left alone: the file has neither one nor two channels.';
    const kNoRoom = 'The browser had no room to keep this output. Save or remove the outputs above, ' +
        'or use the program for Windows or Linux.';
    const kStopped = 'The converter stopped before this file was done: ';
    // The program's write message, as the page shows it.
    const kNotWritten = 'Decoded wave could not be written.';
    // Larger inputs are refused before they are read: their output (up to
    // four times as long) and its copy for the download would not fit the
    // memory that a browser gives a page.
    const kLargestInput = 256 * 1024 * 1024;
    const kTooLarge = 'This file is larger than 256 MiB, too large to convert in a browser. ' +
        'The program for Windows or Linux converts it.';

    // Names the locks of this page's files apart from other tabs'.
    const page = Date.now().toString(36) + Math.random().toString(36).slice(2);
    const queue = [];  // { id, file, entry }, waiting
    let current = null;  // the one the worker has
    let worker = null;
    let nextId = 0;

    function element(tag, className, text) {
        const made = document.createElement(tag);
        if (className) made.className = className;
        if (text !== undefined) made.textContent = text;
        return made;
    }

    // 1:05.3 for 65.3 seconds.
    function duration(seconds) {
        const minutes = Math.floor(seconds / 60);
        const rest = (seconds - 60 * minutes).toFixed(1).padStart(4, '0');
        return minutes + ':' + rest;
    }

    // The program's message as it stands, less the last sentence, which is
    // for a console: nothing waits for Enter here.
    function pageWords(printed) {
        return printed.replace(/\s*Press \[Enter\] to exit\s*$/, '');
    }

    function startWorker() {
        worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
        worker.onmessage = ({ data }) => received(data);
        worker.onerror = (event) => {
            event.preventDefault();
            workerDied(event.message || 'an error in the browser');
        };
        worker.onmessageerror = () => workerDied('its result could not be handed to the page');
    }

    function workerDied(why) {
        if (worker) worker.terminate();
        worker = null;
        const job = current;
        current = null;
        if (job) {
            job.parts = null;
            if (job.writer) job.writer.abandon();
            finish(job, { message: kStopped + why + '.' });
        }
        next();
    }

    // The worker holds a lock named after the file while it converts it:
    // where the page is given that lock while the file is not done, the
    // worker has gone (terminated, or lost with its memory).
    function watch(job) {
        if (!navigator.locks) return;
        navigator.locks.request(lockName(job), () => {
            // The result, posted just before the lock went, may still be on its way.
            setTimeout(() => {
                if (current === job) workerDied('the browser ended it');
            }, 500);
        });
    }

    function lockName(job) {
        return 'ima-adpcm-decoder-' + page + '-' + job.id;
    }

    function next() {
        if (current || queue.length === 0) return;
        current = queue.shift();
        const beside = current.group && current.group.beside;
        if (beside || saveFolder) current.writer = folderWriter(current, beside ? current.group.handle : saveFolder);
        current.entry.querySelector('.status').textContent = 'converting\u2026';
        if (!worker) startWorker();
        worker.postMessage({ id: current.id, file: current.file, lock: lockName(current) });
    }

    function received(data) {
        const job = current;
        if (!job || data.id !== job.id) return;
        if (data.started) {
            watch(job);
        } else if (data.part) {
            // A part of an output, as it was written: written into the chosen
            // folder, or kept as a Blob until the run ends, and then one of
            // the output's parts; its memory goes back to the worker.
            const giveBack = () => worker && worker.postMessage({ givenBack: data.part }, [data.part]);
            if (job.writer) {
                job.writer.part(data.node, data.part, data.at).then(giveBack);
                return;
            }
            if (!job.parts.has(data.node)) job.parts.set(data.node, []);
            job.parts.get(data.node).push(new Blob([data.part]));
            giveBack();
        } else if (data.wantsPiece) {
            // The page reads the file for the worker: a piece's bytes, or
            // null where it cannot read them.
            const answer = (piece) => {
                if (worker && current === job) worker.postMessage({ id: job.id, at: data.at, piece }, piece ? [piece] : []);
            };
            job.file.slice(data.at, data.end).arrayBuffer().then(answer, () => answer(null));
        } else {
            current = null;
            if (data.outputName && !job.writer) {
                data.output = new Blob([data.head, ...(job.parts.get(data.node) || []), data.last], { type: 'audio/wav' });
            }
            job.parts = null;
            finish(job, data);
            next();
        }
    }

    // A file to convert, shown by `path`: its name, or its path within the
    // folder it came in (sub/x.wav), one of the files of `group` where the
    // page may offer to write their outputs beside them.
    function add(file, path = file.name, group = null) {
        const entry = element('li', 'result');
        entry.dataset.input = path;
        entry.dataset.state = 'working';
        entry.append(element('span', 'input-name', path), element('span', 'status', 'waiting\u2026'));
        results.prepend(entry);
        const job = { id: nextId++, file, path, entry, group, parts: new Map() };
        if (group) group.jobs.push(job);
        // The size is taken now: a file that is gone when its turn comes then
        // cannot be read, where it would otherwise seem empty.
        if (file.size > kLargestInput) {
            show(job, { message: kTooLarge });
            return;
        }
        queue.push(job);
        next();
    }

    // An output counts as converted only once the browser has shown that it
    // holds it: its last bytes are read back.
    async function finish(job, result) {
        if (job.writer) {
            try {
                result = await job.writer.finish(result);
            } catch (error) {
                result = { message: kNotWritten };
            }
        } else if (result.output && job.group && job.group.beside) {
            // Made in memory before the user chose to write beside the inputs.
            try {
                result = await writeWhole(job, result.output, result);
            } catch (error) {
                result = { message: kNotWritten };
            }
        }
        if (result.output) {
            try {
                const last = await result.output.slice(-2).arrayBuffer();
                if (last.byteLength !== Math.min(2, result.output.size)) throw new Error('short');
            } catch (error) {
                // Saved into the folder, though the browser cannot read it
                // back: said so, with no link and no player.
                result = result.saved ? { saved: result.saved } : { message: kNoRoom };
            }
        }
        show(job, result);
    }

    function show(job, result) {
        const entry = job.entry;
        const status = entry.querySelector('.status');
        const remove = element('button', 'remove', 'Remove');
        remove.type = 'button';
        remove.setAttribute('aria-label', 'Remove ' + job.path);
        let said;
        if (result.output) {
            const url = URL.createObjectURL(result.output);
            // The output beside its input, as the program writes it: in the
            // input's folder within a dropped folder (sub/Dec_x.wav).
            const outputPath = job.path.slice(0, job.path.lastIndexOf('/') + 1) + result.outputName;
            const link = element('a', 'download', outputPath);
            link.href = url;
            link.download = result.outputName;
            link.dataset.output = outputPath;
            if (result.saved) entry.dataset.saved = result.saved;
            // The output's header says 22050 samples a second, 16 bits, one channel.
            const length = duration((result.output.size - 44) / 2 / 22050);
            status.replaceWith(link, element('span', 'duration', length), remove);
            entry.release = () => URL.revokeObjectURL(url);
            entry.output = { path: outputPath, name: result.outputName, blob: result.output };
            saveAll.hidden = false;
            // The player comes just after: making one takes some browsers
            // (WebKit) tens of milliseconds, which the link need not wait
            // for. It loads nothing until it is played; the length is shown.
            setTimeout(() => {
                if (!entry.isConnected) return;
                const player = element('audio');
                player.controls = true;
                player.preload = 'none';
                player.src = link.href;  // the output's, or the saved file's where it has been written since
                entry.append(player);
            });
            said = 'converted into ' + outputPath + ', ' + length;
        } else if (result.saved) {
            status.replaceWith(element('span', 'saved', 'saved into the folder as ' + result.saved), remove);
            entry.dataset.saved = result.saved;
            said = 'saved into the folder as ' + result.saved;
        } else {
            const message = result.printed ? pageWords(result.printed) : result.message || kLeftAlone;
            status.replaceWith(element('p', result.printed ? 'message' : 'message page-message', message), remove);
            said = message;
        }
        remove.addEventListener('click', () => removeEntry(entry));
        entry.dataset.state = 'done';
        announce.textContent = job.path + ': ' + said;
        removeFinished.hidden = false;
    }

    // Removing an entry lets its output go.
    function removeEntry(entry) {
        if (entry.release) entry.release();
        entry.remove();
        removeFinished.hidden = !results.querySelector('li[data-state="done"]');
        saveAll.hidden = !results.querySelector('a[download]');
    }

    // Outputs written into a folder the user chose, as they are made, and
    // not kept in the tab's memory: each output's parts go into
    // <input>.<random>.partial (a name no file of the user's has, since the
    // folder may be the inputs' own and a failed run removes it), in the
    // subfolder of its input within a dropped folder (made as needed), as
    // they come; once complete, the file takes the
    // output's name, replacing an earlier output of that name, as the
    // program does. A run that gives no output leaves nothing there.
    let saveFolder = null;
    function folderWriter(job, folder) {
        const subfolders = job.path.split('/').slice(0, -1);
        const temporary = job.file.name + '.' + Math.random().toString(36).slice(2, 10) + '.partial';
        let into = null;  // the subfolder
        let handle = null;
        let writable = null;
        let failed = null;
        let chain = Promise.resolve();
        const step = (action) => {
            chain = chain.then(() => (failed ? undefined : action())).catch((error) => {
                failed = failed || error;
            });
            return chain;
        };
        const open = async () => {
            if (writable) return;
            into = folder;
            for (const name of subfolders) into = await into.getDirectoryHandle(name, { create: true });
            handle = await into.getFileHandle(temporary, { create: true });
            writable = await handle.createWritable();
        };
        const leaveNothing = async () => {
            if (writable) await writable.abort().catch(() => {});
            if (handle) await into.removeEntry(temporary).catch(() => {});
        };
        return {
            part: (node, bytes, at) => step(async () => {
                await open();
                await writable.write({ type: 'write', position: at, data: bytes });
            }),
            // The result with its output read from the folder: { saved, output }.
            async finish(result) {
                await step(async () => {
                    if (!result.outputName) {
                        await leaveNothing();
                        return;
                    }
                    await open();
                    if (result.last.byteLength) await writable.write({ type: 'write', position: result.lastAt, data: result.last });
                    await writable.write({ type: 'write', position: 0, data: result.head });
                    await writable.close();
                    writable = null;
                    await handle.move(result.outputName);
                });
                if (failed) {
                    await leaveNothing();
                    throw failed;
                }
                if (!result.outputName) return result;
                const saved = [...subfolders, result.outputName].join('/');
                return { ...result, saved, output: await handle.getFile() };
            },
            abandon: () => step(leaveNothing),
        };
    }

    // An output already made, as a whole, into the folder of the job's
    // group: the result with the output read from there.
    function writeWhole(job, output, result) {
        return folderWriter(job, job.group.handle).finish({ ...result, head: output, last: new ArrayBuffer(0), lastAt: 0 });
    }

    // The offer for a dropped folder that the page may ask to write into:
    // once the user agrees and the browser grants it, every output of the
    // folder's files is written beside its input (sub/Dec_x.wav), as the
    // program writes it; those already made are written at once, and let go
    // from the tab's memory.
    function offerBeside(group) {
        const line = element('li', 'offer');
        line.dataset.folder = group.name;
        line.group = group;
        const words = element('span', 'offer-words',
            group.name + ': the page may write each Dec_ file beside its input, as the program does.');
        const write = element('button', 'write-beside', 'Write beside the inputs');
        write.type = 'button';
        write.dataset.action = 'save-beside';
        write.setAttribute('aria-label', 'Write beside the inputs in ' + group.name);
        line.append(words, write);
        results.prepend(line);
        write.addEventListener('click', async () => {
            write.disabled = true;
            let granted = false;
            try {
                granted = await group.handle.requestPermission({ mode: 'readwrite' }) === 'granted';
            } catch (error) {
                granted = false;
            }
            if (!granted) {
                words.textContent = group.name + ': the browser did not let the page write into this folder.';
                write.disabled = false;
                return;
            }
            group.beside = true;
            write.remove();
            words.textContent = group.name + ': each Dec_ file is written beside its input.';
            let failed = 0;
            for (const job of group.jobs) {
                const entry = job.entry;
                if (!entry.output || entry.dataset.saved || !entry.isConnected) continue;
                try {
                    const written = await writeWhole(job, entry.output.blob, { outputName: entry.output.name });
                    if (!entry.isConnected) continue;
                    const url = URL.createObjectURL(written.output);
                    entry.release();
                    entry.release = () => URL.revokeObjectURL(url);
                    entry.querySelector('a[download]').href = url;
                    const player = entry.querySelector('audio');
                    if (player) player.src = url;
                    entry.output.blob = written.output;
                    entry.dataset.saved = written.saved;
                } catch (error) {
                    failed++;
                }
            }
            if (failed > 0) {
                words.textContent += ' ' + failed + (failed === 1 ? ' output' : ' outputs') +
                    ' made before could not be written there; they stay here to download.';
            }
            announce.textContent = words.textContent;
        });
    }
    const canWriteBeside = (handle) => typeof handle.requestPermission === 'function' &&
        window.FileSystemFileHandle && 'createWritable' in FileSystemFileHandle.prototype;

    if (window.showDirectoryPicker) saveToFolder.hidden = false;
    saveToFolder.addEventListener('click', async () => {
        try {
            saveFolder = await window.showDirectoryPicker({ id: 'outputs', mode: 'readwrite' });
        } catch (error) {
            return;  // none chosen
        }
        saveAllStatus.textContent = 'Each output is now saved into ' + saveFolder.name + ' as it is made.';
    });

    // Every finished output in one zip, decoded.zip, each under its path
    // (sub/Dec_x.wav), stored as it is (wave files gain nothing from
    // compression), in ZIP64 where the sizes need it (client-zip). Two
    // outputs of one path (from two drops) are told apart: Dec_x (2).wav.
    saveAll.addEventListener('click', async () => {
        const used = new Set();
        const files = [];
        for (const entry of [...results.querySelectorAll('li.result')].reverse()) {
            if (!entry.output) continue;
            let name = entry.output.path;
            for (let k = 2; used.has(name); k++) name = entry.output.path.replace(/(\.[^./]*)?$/, ` (${k})$1`);
            used.add(name);
            files.push({ name, input: entry.output.blob, lastModified: new Date() });
        }
        saveAllStatus.textContent = 'Making the zip\u2026';
        try {
            const zip = await clientZip.downloadZip(files).blob();
            const url = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
            const link = element('a');
            link.href = url;
            link.download = 'decoded.zip';
            link.hidden = true;
            document.body.append(link);
            link.click();
            link.remove();
            // The download has taken what it needs by then.
            setTimeout(() => URL.revokeObjectURL(url), 60000);
            saveAllStatus.textContent = files.length + (files.length === 1 ? ' output' : ' outputs') + ' saved in decoded.zip';
        } catch (error) {
            saveAllStatus.textContent = 'The browser had no room to make the zip. Save the outputs one by one, ' +
                'or remove some and try again.';
        }
    });

    // Files handed over by the system: the app installed from the site,
    // opened with wave files from the file manager.
    if ('launchQueue' in window) {
        window.launchQueue.setConsumer(async (launch) => {
            for (const handle of launch.files || []) {
                try {
                    add(await handle.getFile());
                } catch (error) {
                    note(handle.name, 'This file could not be read.');
                }
            }
        });
    }

    // The worker is ready before the first file comes.
    startWorker();

    removeFinished.addEventListener('click', () => {
        saveAllStatus.textContent = '';
        for (const entry of results.querySelectorAll('li[data-state="done"]')) removeEntry(entry);
        // An offer goes with the last of its folder's files.
        for (const line of results.querySelectorAll('li.offer')) {
            if (line.group.jobs.every((job) => !job.entry.isConnected)) line.remove();
        }
        chooser.focus();
    });

    chooser.addEventListener('change', () => {
        for (const file of chooser.files) add(file);
        chooser.value = '';
    });

    // Of a folder, the wave files (named *.wav, in any case) are converted,
    // one after the other in the order of their paths; the other files are
    // counted in one line.
    const isWave = (path) => /\.wav$/i.test(path);
    // `handle`: the folder's, where it was dropped and the browser may let
    // the page write into it.
    function addFolder(folder, files, handle = null) {  // files: [{ file, path }], paths within the folder
        files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        const group = handle && canWriteBeside(handle) ? { name: folder, handle, beside: false, jobs: [] } : null;
        let others = 0;
        for (const { file, path } of files) {
            if (isWave(path)) add(file, path, group);
            else others++;
        }
        if (others > 0) note(folder, others + (others === 1 ? ' other file' : ' other files') + ' left alone');
        if (group && group.jobs.length > 0) offerBeside(group);
    }

    // A line in the list of results that is no file's.
    function note(folder, text) {
        const line = element('li', 'result note', text);
        line.dataset.folder = folder;
        line.dataset.state = 'done';
        results.prepend(line);
        announce.textContent = folder + ': ' + text;
        removeFinished.hidden = false;
    }

    // A chosen folder's files carry their path from the folder on
    // (folder/sub/x.wav).
    folderChooser.addEventListener('change', () => {
        const byFolder = new Map();
        for (const file of folderChooser.files) {
            const path = file.webkitRelativePath || file.name;
            const slash = path.indexOf('/');
            const folder = slash < 0 ? '' : path.slice(0, slash);
            if (!byFolder.has(folder)) byFolder.set(folder, []);
            byFolder.get(folder).push({ file, path: path.slice(slash + 1) });
        }
        for (const [folder, files] of byFolder) addFolder(folder, files);
        folderChooser.value = '';
    });

    // Enter opens a picker, as Space does.
    for (const picker of [chooser, folderChooser]) {
        picker.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                picker.click();
            }
        });
    }

    // Every file in a dropped folder and its subfolders, with its path
    // within the folder.
    async function filesIn(directory, prefix = '') {
        const found = [];
        const reader = directory.createReader();
        const entries = [];
        for (;;) {
            const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
            if (batch.length === 0) break;
            entries.push(...batch);
        }
        for (const entry of entries) {
            if (entry.isDirectory) {
                found.push(...await filesIn(entry, prefix + entry.name + '/'));
            } else if (entry.isFile) {
                found.push({ file: await new Promise((resolve, reject) => entry.file(resolve, reject)),
                    path: prefix + entry.name });
            }
        }
        return found;
    }

    // The same through a folder's handle (Chromium's, which also gives
    // the files of a folder dropped on a page opened from disk).
    async function filesInHandle(directory, prefix = '') {
        const found = [];
        for await (const [name, handle] of directory.entries()) {
            if (handle.kind === 'directory') found.push(...await filesInHandle(handle, prefix + name + '/'));
            else found.push({ file: await handle.getFile(), path: prefix + name });
        }
        return found;
    }

    // Files may be dropped anywhere on the page.
    let dragging = 0;
    document.addEventListener('dragenter', (event) => {
        event.preventDefault();
        dragging++;
        zone.classList.add('active');
    });
    document.addEventListener('dragleave', () => {
        if (--dragging <= 0) {
            dragging = 0;
            zone.classList.remove('active');
        }
    });
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        dragging = 0;
        zone.classList.remove('active');
        if (!event.dataTransfer) return;
        // What was dropped is readable during the event only: each item's
        // file, or its folder, is taken now, and a folder is walked after.
        const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
        const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
        if (!entries.some((entry) => entry && entry.isDirectory)) {
            for (const file of event.dataTransfer.files) add(file);
            return;
        }
        const files = items.map((item) => item.getAsFile());
        const handles = items.map((item, k) => (entries[k] && entries[k].isDirectory && item.getAsFileSystemHandle
            ? item.getAsFileSystemHandle() : null));
        entries.forEach((entry, k) => {
            if (!entry || !entry.isDirectory) {
                if (files[k]) add(files[k]);
                return;
            }
            const found = handles[k]
                ? handles[k].then(async (handle) => ({ list: await filesInHandle(handle), handle }))
                : filesIn(entry).then((list) => ({ list }));
            found.then(({ list, handle }) => addFolder(entry.name, list, handle),
                () => note(entry.name, 'This folder could not be read.'));
        });
    });
})();
