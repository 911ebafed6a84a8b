// The page: files dropped anywhere on it, or chosen with its button, go to
// the worker one by one; each gets an entry in the list of results, with its
// output to download and to play, or the program's message.
'use strict';

(() => {
    const source = document.getElementById('worker-source').textContent;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const results = document.getElementById('results');
    const chooser = document.getElementById('choose');
    const zone = document.getElementById('drop-zone');
    const entries = new Map();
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

    function add(file) {
        const entry = element('li', 'result');
        entry.dataset.input = file.name;
        entry.dataset.state = 'working';
        entry.append(element('span', 'input-name', file.name), element('span', 'status', 'converting\u2026'));
        results.prepend(entry);
        const id = nextId++;
        entries.set(id, entry);
        worker.postMessage({ id, file });
    }

    function show(entry, result) {
        const status = entry.querySelector('.status');
        if (result.output) {
            const url = URL.createObjectURL(result.output);
            const link = element('a', 'download', result.outputName);
            link.href = url;
            link.download = result.outputName;
            const player = element('audio');
            player.controls = true;
            player.preload = 'metadata';
            player.src = url;
            // The output's header says 22050 samples a second, 16 bits, one channel.
            const seconds = (result.output.size - 44) / 2 / 22050;
            status.replaceWith(link, element('span', 'duration', duration(seconds)), player);
        } else if (result.printed) {
            status.replaceWith(element('pre', 'message', result.printed));
        } else if (result.message) {
            status.replaceWith(element('p', 'message page-message', result.message));
        } else {
            status.replaceWith(element('p', 'message page-message',
                'Left alone: the file has neither one nor two channels.'));
        }
        entry.dataset.state = 'done';
    }

    worker.onmessage = ({ data }) => {
        const entry = entries.get(data.id);
        entries.delete(data.id);
        if (entry) show(entry, data);
    };
    worker.onerror = (event) => {
        event.preventDefault();
        for (const [id, entry] of entries) {
            show(entry, { message: 'The converter stopped: ' + (event.message || 'an error in the browser') });
            entries.delete(id);
        }
    };

    chooser.addEventListener('change', () => {
        for (const file of chooser.files) add(file);
        chooser.value = '';
    });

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
        for (const file of event.dataTransfer ? event.dataTransfer.files : []) add(file);
    });
})();
