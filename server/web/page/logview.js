'use strict';
// A log file's view: its last lines, then what is appended to it, asked
// for once a second by byte range from the size already shown.

(function () {
const V = window.Vesper = window.Vesper || {};

const POLL_MS = 1000;
// A followed file is shown up to this many lines (or the lines asked for,
// when more); older ones leave the view.
const FOLLOW_LIMIT = 100000;

// The log files' lines are separated by CR LF; a view shows them without CR.
function withoutCr(text) {
    return text.indexOf('\r') < 0 ? text : text.replace(/\r/g, '');
}

function countNewlines(text) {
    let count = 0;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1))
        ++count;
    return count;
}

class LogView {
    // options: key ("log-3"), logId ("3" or "own")
    constructor(template, options) {
        this.key = options.key;
        this.logId = options.logId;
        this.element = template.content.firstElementChild.cloneNode(true);
        this.element.dataset.log = this.logId;
        const q = (selector) => this.element.querySelector(selector);
        this.textEl = q('.log-text');
        this.linesInput = q('.log-lines');
        this.followBox = q('.log-follow');
        this.statusEl = q('.log-status');
        const download = q('.log-download');
        download.href = `/api/log/${encodeURIComponent(this.logId)}/file`;
        download.setAttribute('download', options.fileName || `log-${this.logId}.log`);

        this.text = document.createTextNode('');
        this.textEl.appendChild(this.text);
        this.size = 0;
        this.lastByte = null;
        this.lineCount = 0;
        this.decoder = null;
        this.loaded = false;
        this.timer = 0;
        this.generation = 0;
        this.disposed = false;
        this.visible = false;

        this.linesInput.addEventListener('change', () => this.load());
        this.followBox.addEventListener('change', () => {
            if (this.followBox.checked)
                this.poll();
            else
                this.stopPolling();
        });
        this.load();
    }

    dispose() {
        this.disposed = true;
        ++this.generation;
        this.stopPolling();
        this.element.remove();
    }

    show(visible) {
        this.visible = visible;
        this.element.hidden = !visible;
    }

    focus() {
        this.textEl.focus({ preventScroll: true });
    }

    setStatus(text) {
        this.statusEl.textContent = text;
    }

    wantedLines() {
        const value = Math.floor(Number(this.linesInput.value));
        return Number.isFinite(value) && value > 0 ? Math.min(value, 100000) : 1000;
    }

    stopPolling() {
        if (this.timer) {
            clearTimeout(this.timer);
            this.timer = 0;
        }
    }

    schedulePoll() {
        this.stopPolling();
        if (!this.disposed && this.followBox.checked)
            this.timer = setTimeout(() => this.poll(), POLL_MS);
    }

    // The file's last lines anew; following goes on from the size the server
    // read them at.
    async load() {
        const generation = ++this.generation;
        this.stopPolling();
        const lines = this.wantedLines();
        try {
            const response = await fetch(`/api/log/${encodeURIComponent(this.logId)}?lines=${lines}`,
                { cache: 'no-store', credentials: 'same-origin' });
            if (generation !== this.generation)
                return;
            if (response.ok) {
                const raw = new Uint8Array(await response.arrayBuffer());
                if (generation !== this.generation)
                    return;
                const body = new TextDecoder('utf-8').decode(raw);
                const size = Number(response.headers.get('X-Log-Size'));
                this.size = Number.isFinite(size) && size >= 0 ? size : raw.byteLength;
                // The byte that following asks for again, to see that the
                // file is still the one shown (not cut and grown anew).
                this.lastByte = raw.byteLength > 0 ? raw[raw.byteLength - 1] : null;
                this.decoder = new TextDecoder('utf-8');
                const text = withoutCr(body);
                this.text.data = text;
                this.lineCount = countNewlines(text);
                this.loaded = true;
                this.setStatus('');
                this.textEl.scrollTop = this.textEl.scrollHeight;
            } else {
                this.loaded = false;
                this.text.data = '';
                this.lineCount = 0;
                this.setStatus(response.status === 404 ? 'no log file (yet)'
                    : response.status === 401 ? 'not authorized: open the page with its token again'
                        : `cannot read the log: HTTP ${response.status}`);
            }
        } catch (error) {
            if (generation !== this.generation)
                return;
            this.setStatus('cannot reach the server');
        }
        if (generation === this.generation)
            this.schedulePoll();
    }

    async poll() {
        this.stopPolling();
        if (this.disposed || !this.followBox.checked)
            return;
        if (!this.loaded) {
            this.load();
            return;
        }
        const generation = this.generation;
        // From the last byte already shown: a file that did not grow still
        // answers 206 with that one byte, where asking past its end would
        // be a 416 that the browser reports as an error every second.
        const from = this.size > 0 ? this.size - 1 : 0;
        try {
            const response = await fetch(`/api/log/${encodeURIComponent(this.logId)}/file`, {
                cache: 'no-store',
                credentials: 'same-origin',
                headers: { Range: `bytes=${from}-` },
            });
            if (generation !== this.generation)
                return;
            if (response.status === 206) {
                const range = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(response.headers.get('Content-Range') || '');
                const bytes = await response.arrayBuffer();
                if (generation !== this.generation)
                    return;
                const overlap = this.size > from ? new Uint8Array(bytes, 0, 1)[0] : null;
                if (!range || Number(range[1]) !== from
                    || (overlap !== null && this.lastByte !== null && overlap !== this.lastByte)) {
                    this.load();
                    return;
                }
                const fresh = bytes.slice(this.size - from);
                if (fresh.byteLength > 0)
                    this.lastByte = new Uint8Array(fresh)[fresh.byteLength - 1];
                this.size += fresh.byteLength;
                this.append(this.decoder.decode(fresh, { stream: true }));
                this.setStatus('');
            } else if (response.status === 416) {
                const range = /^bytes \*\/(\d+)$/.exec(response.headers.get('Content-Range') || '');
                // A file shorter than what is shown was cut or replaced:
                // its tail is read again.
                if (range && Number(range[1]) < this.size) {
                    this.load();
                    return;
                }
                this.setStatus('');
            } else {
                // 200 (the whole file, range not taken), 404 (the file is
                // gone) or anything else: start again from the tail.
                this.load();
                return;
            }
        } catch (error) {
            if (generation !== this.generation)
                return;
            this.setStatus('cannot reach the server');
        }
        this.schedulePoll();
    }

    append(chunk) {
        const text = withoutCr(chunk);
        if (text === '')
            return;
        const el = this.textEl;
        const atEnd = el.scrollTop >= el.scrollHeight - el.clientHeight - 2;
        this.text.appendData(text);
        this.lineCount += countNewlines(text);
        const limit = Math.max(this.wantedLines(), FOLLOW_LIMIT);
        if (this.lineCount > limit * 1.1) {
            const data = this.text.data;
            let cut = 0;
            for (let drop = this.lineCount - limit; drop > 0; --drop)
                cut = data.indexOf('\n', cut) + 1;
            this.text.deleteData(0, cut);
            this.lineCount = limit;
        }
        if (atEnd)
            el.scrollTop = el.scrollHeight;
    }
}
V.LogView = LogView;
})();
