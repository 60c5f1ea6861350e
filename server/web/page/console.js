'use strict';
// A console pane: the lines of one console (or of a merged list) in a
// virtual list, with following and pausing, find, filter and, for a
// client's console and the own console, a command line.
//
// Every line is one row of a fixed height (no wrapping), so the list is a
// sizer as tall as all rows and a window holding only the rows in sight: a
// console of 100,000 lines costs some fifty elements. DOM work waits for the
// next animation frame, however many batches came meanwhile.
//
// Following: while the view is at its end it stays there as lines arrive.
// Scrolling up in any way pauses it; from then on the top row in sight is
// the anchor, and the view is put back on it after every change, so lines
// arriving or being trimmed never move what is being read.

(function () {
const V = window.Vesper = window.Vesper || {};

// Rows rendered beyond the visible ones, so that a fast scroll does not
// show blank space before the next frame.
const OVERSCAN = 12;
// Widths beyond this many characters do not widen the horizontal scroll.
const WIDEST = 4000;
const HISTORY = 100;

function pad(value, width) {
    return String(value).padStart(width, '0');
}

V.formatTime = function (ms) {
    const d = new Date(ms);
    return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
};

// Occurrences of needle (lower case) in text, ignoring case, not overlapping.
function occurrences(text, needle) {
    if (needle === '')
        return 0;
    const hay = text.toLowerCase();
    let count = 0;
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length))
        ++count;
    return count;
}

class ConsoleView {
    // options: key (the tab's key), list (a LineList), showSource and
    // sourceName(n), sourceColor(n) for a merged view; commandable and
    // onCommand(text), which says whether the command went out (the line
    // is then cleared and remembered).
    constructor(template, options) {
        this.key = options.key;
        this.list = options.list;
        this.options = options;
        this.element = template.content.firstElementChild.cloneNode(true);
        this.element.dataset.console = this.key;
        if (options.showSource)
            this.element.classList.add('with-source');
        const q = (selector) => this.element.querySelector(selector);
        this.linesEl = q('.lines');
        this.sizer = q('.lines-sizer');
        this.window = q('.lines-window');
        this.followButton = q('.follow-state');
        this.newLinesButton = q('.new-lines');
        this.findInput = q('.find');
        this.findCountEl = q('.find-count');
        this.filterInput = q('.filter');
        this.regexBox = q('.filter-regex');
        this.timeBox = q('.time-toggle');
        this.commandInput = q('.command');
        this.answerEl = q('.answer');
        if (!options.commandable) {
            q('.command-bar').remove();
            this.commandInput = null;
            this.answerEl = null;
        }

        this.view = this.list.items;
        this.filterFn = null;
        this.following = true;
        // While paused: the top row in sight (index and line) and how far
        // it is scrolled out at the top.
        this.anchorIdx = 0;
        this.anchorLine = null;
        this.anchorOff = 0;
        this.newCount = 0;
        this.widest = 0;
        this.lineHeight = 0;
        this.visible = false;
        this.frame = 0;
        this.rows = [];

        this.findText = '';
        this.findCount = 0;
        // The current match: a line and which of its matches.
        this.current = null;
        this.currentHint = -1;

        this.history = [];
        this.historyPos = 0;
        this.draft = '';

        for (const line of this.view)
            this.measureWidth(line);
        this.list.observers.add(this);
        this.wire();
    }

    dispose() {
        this.list.observers.delete(this);
        if (this.frame)
            cancelAnimationFrame(this.frame);
        if (this.resizeObserver)
            this.resizeObserver.disconnect();
        this.element.remove();
    }

    wire() {
        this.linesEl.addEventListener('scroll', () => this.scrolled());
        this.linesEl.addEventListener('wheel', (e) => {
            if (e.deltaY < 0 && this.overflows())
                this.pause();
        }, { passive: true });
        this.linesEl.addEventListener('keydown', (e) => this.linesKey(e));
        this.followButton.addEventListener('click', () => this.follow());
        this.newLinesButton.addEventListener('click', () => this.follow());
        this.timeBox.addEventListener('change', () => {
            this.element.classList.toggle('no-time', !this.timeBox.checked);
        });
        this.findInput.addEventListener('input', () => this.setFind(this.findInput.value));
        this.findInput.addEventListener('keydown', (e) => {
            if (e.key === 'Enter') {
                e.preventDefault();
                this.step(e.shiftKey ? -1 : 1);
            } else if (e.key === 'Escape') {
                e.preventDefault();
                this.findInput.value = '';
                this.setFind('');
            } else if (e.key === 'F3') {
                e.preventDefault();
                this.step(e.shiftKey ? -1 : 1);
            }
        });
        this.element.querySelector('.find-prev').addEventListener('click', () => this.step(-1));
        this.element.querySelector('.find-next').addEventListener('click', () => this.step(1));
        this.filterInput.addEventListener('input', () => this.applyFilter());
        this.regexBox.addEventListener('change', () => this.applyFilter());
        this.element.addEventListener('keydown', (e) => {
            if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
                e.preventDefault();
                this.findInput.focus();
                this.findInput.select();
            }
        });
        if (this.commandInput)
            this.commandInput.addEventListener('keydown', (e) => this.commandKey(e));
        this.resizeObserver = new ResizeObserver(() => this.schedule());
        this.resizeObserver.observe(this.linesEl);
    }

    show(visible) {
        this.visible = visible;
        this.element.hidden = !visible;
        if (visible)
            this.render();
    }

    focus() {
        (this.commandInput || this.linesEl).focus({ preventScroll: true });
    }

    // --- the list's observer ---

    linesAppended(lines) {
        let added = 0;
        if (this.filterFn === null) {
            added = lines.length;
            for (const line of lines)
                this.noteAdded(line);
        } else {
            for (const line of lines) {
                if (this.passes(line)) {
                    this.view.push(line);
                    this.noteAdded(line);
                    ++added;
                }
            }
        }
        if (!this.following)
            this.newCount += added;
        if (added)
            this.schedule();
    }

    linesMerged(from, lines) {
        let shown = lines;
        if (this.filterFn !== null) {
            shown = lines.filter((line) => this.passes(line));
            if (shown.length === 0)
                return;
            const tail = this.view.splice(V.upperBound(this.view, shown[0]));
            V.mergeInto(this.view, tail, shown);
        }
        for (const line of shown)
            this.noteAdded(line);
        if (!this.following) {
            this.newCount += shown.length;
            // The lines that went in above the anchor push it down.
            if (this.anchorLine && V.compareLines(shown[0], this.anchorLine) < 0)
                this.anchorIdx += V.upperBound(shown, this.anchorLine);
        }
        this.schedule();
    }

    linesRemoved(removed) {
        let gone = removed.length;
        if (this.filterFn !== null) {
            gone = 0;
            for (const line of removed)
                if (this.view[gone] === line)
                    ++gone;
            this.view.splice(0, gone);
        }
        if (this.findText !== '') {
            for (let i = 0; i < removed.length; ++i) {
                const line = removed[i];
                if (this.filterFn === null || this.passes(line))
                    this.findCount -= occurrences(line.text, this.findText);
                if (this.current && this.current.line === line)
                    this.current = null;
            }
        }
        this.anchorIdx -= gone;
        if (this.anchorIdx < 0)
            this.setAnchor(0, 0);
        this.schedule();
    }

    linesReset() {
        const anchor = this.following ? null : this.anchorLine;
        this.widest = 0;
        this.rebuildView(anchor);
        this.recountFind();
        this.schedule();
    }

    protectedLine() {
        return this.following ? null : this.anchorLine;
    }

    noteAdded(line) {
        this.measureWidth(line);
        if (this.findText !== '')
            this.findCount += occurrences(line.text, this.findText);
    }

    measureWidth(line) {
        if (line.text.length > this.widest)
            this.widest = Math.min(line.text.length, WIDEST);
    }

    passes(line) {
        return line.marker || this.filterFn(line.text);
    }

    // The view anew from the list; a paused view stays on the line it was
    // on, or on the first line after it that passes the filter.
    rebuildView(anchor) {
        const items = this.list.items;
        let anchorAt = -1;
        if (this.filterFn === null) {
            this.view = items;
            if (anchor)
                anchorAt = items.indexOf(anchor);
        } else {
            const view = [];
            for (const line of items) {
                if (line === anchor)
                    anchorAt = view.length;
                if (this.passes(line))
                    view.push(line);
            }
            this.view = view;
        }
        for (const line of this.view)
            this.measureWidth(line);
        if (!this.following) {
            if (anchorAt >= 0)
                this.setAnchor(anchorAt, this.anchorOff);
            else
                this.setAnchor(0, 0);
        }
    }

    // --- following and pausing ---

    overflows() {
        return this.linesEl.scrollHeight > this.linesEl.clientHeight + 1;
    }

    atEnd() {
        const el = this.linesEl;
        return el.scrollTop >= el.scrollHeight - el.clientHeight - 2;
    }

    pause() {
        if (!this.following)
            return;
        this.following = false;
        this.newCount = 0;
        this.takeAnchor();
        this.showFollowState();
    }

    follow() {
        this.following = true;
        this.newCount = 0;
        this.showFollowState();
        this.render();
    }

    takeAnchor() {
        const lh = this.rowHeight();
        const top = this.linesEl.scrollTop;
        const index = Math.floor(top / lh);
        this.setAnchor(index, top - index * lh);
    }

    setAnchor(index, offset) {
        this.anchorIdx = index;
        this.anchorOff = offset;
        this.anchorLine = this.view[index] || null;
    }

    scrolled() {
        const atEnd = this.atEnd();
        if (this.following && !atEnd) {
            this.pause();
        } else if (!this.following && atEnd && this.overflows()) {
            this.follow();
            return;
        }
        if (!this.following)
            this.takeAnchor();
        this.schedule();
    }

    linesKey(e) {
        if (e.ctrlKey || e.altKey || e.metaKey)
            return;
        switch (e.key) {
        case 'End':
            e.preventDefault();
            this.follow();
            break;
        case 'Home':
            e.preventDefault();
            if (this.overflows()) {
                this.pause();
                this.setAnchor(0, 0);
                this.render();
            }
            break;
        case 'PageUp':
        case 'ArrowUp':
            if (this.overflows())
                this.pause();
            break;
        default:
            break;
        }
    }

    pageBy(direction) {
        const el = this.linesEl;
        if (direction < 0 && this.overflows())
            this.pause();
        el.scrollTop += direction * Math.max(el.clientHeight - this.rowHeight(), this.rowHeight());
    }

    showFollowState() {
        const text = this.following ? 'following' : 'paused';
        if (this.followButton.textContent !== text)
            this.followButton.textContent = text;
        this.followButton.classList.toggle('paused', !this.following);
        const showNew = !this.following && this.newCount > 0;
        this.newLinesButton.hidden = !showNew;
        if (showNew) {
            const text2 = `${this.newCount} new line${this.newCount === 1 ? '' : 's'}`;
            if (this.newLinesButton.textContent !== text2)
                this.newLinesButton.textContent = text2;
        }
    }

    // --- rendering ---

    rowHeight() {
        if (this.lineHeight <= 0) {
            const value = parseFloat(getComputedStyle(this.linesEl).lineHeight);
            this.lineHeight = value > 0 ? value : 18;
        }
        return this.lineHeight;
    }

    schedule() {
        if (this.frame || !this.visible)
            return;
        this.frame = requestAnimationFrame(() => {
            this.frame = 0;
            this.render();
        });
    }

    render() {
        if (this.frame) {
            cancelAnimationFrame(this.frame);
            this.frame = 0;
        }
        if (!this.visible)
            return;
        const el = this.linesEl;
        const lh = this.rowHeight();
        const count = this.view.length;
        const total = count * lh;
        // One pixel more: the browser's scroll offsets are whole pixels, and
        // a view whose height has a fraction would cut the last row's foot.
        this.sizer.style.height = `${total + 1}px`;
        const extra = 16 + (this.options.showSource ? 20 : 0);
        this.sizer.style.width = `${this.widest + extra}ch`;

        const height = el.clientHeight;
        let top;
        if (this.following) {
            // The browser clamps this to its own end, which a height in
            // fractions of a pixel puts a little lower than clientHeight says.
            el.scrollTop = total;
            top = el.scrollTop;
        } else {
            if (this.anchorIdx >= count)
                this.setAnchor(Math.max(0, count - 1), 0);
            this.anchorLine = this.view[this.anchorIdx] || null;
            top = Math.min(this.anchorIdx * lh + this.anchorOff, Math.max(0, total - height));
        }
        if (Math.abs(el.scrollTop - top) >= 1)
            el.scrollTop = top;

        const first = Math.max(0, Math.floor(top / lh) - OVERSCAN);
        const last = Math.min(count, Math.ceil((top + height) / lh) + OVERSCAN);
        this.window.style.top = `${first * lh}px`;
        const needed = last - first;
        while (this.rows.length > needed)
            this.rows.pop().remove();
        while (this.rows.length < needed) {
            const row = this.makeRow();
            this.rows.push(row);
            this.window.appendChild(row);
        }
        for (let i = 0; i < needed; ++i)
            this.fillRow(this.rows[i], this.view[first + i]);
        this.showFollowState();
        this.showFindCount();
    }

    makeRow() {
        const row = document.createElement('div');
        row.className = 'line';
        const time = document.createElement('span');
        time.className = 'time';
        row.appendChild(time);
        if (this.options.showSource) {
            const source = document.createElement('span');
            source.className = 'source';
            row.appendChild(source);
        }
        const text = document.createElement('span');
        text.className = 'text';
        row.appendChild(text);
        row.vLine = null;
        row.vFind = '';
        return row;
    }

    fillRow(row, line) {
        const current = this.current && this.current.line === line ? this.current.occurrence : -1;
        const findKey = this.findText === '' ? '' : `${this.findText}\u0000${current}`;
        if (row.vLine === line && row.vFind === findKey)
            return;
        if (row.vLine !== line) {
            row.classList.toggle('marker', line.marker);
            row.firstChild.textContent = V.formatTime(line.t);
            if (this.options.showSource) {
                const source = row.children[1];
                source.textContent = this.options.sourceName(line.n);
                const color = this.options.sourceColor(line.n);
                source.style.borderLeftColor = color || '';
            }
        }
        const textEl = row.lastChild;
        if (findKey === '' || occurrences(line.text, this.findText) === 0) {
            textEl.textContent = line.text;
        } else {
            this.highlight(textEl, line.text, current);
        }
        row.vLine = line;
        row.vFind = findKey;
    }

    // The text with each match in a mark; nothing of it is taken as markup.
    highlight(textEl, text, current) {
        const needle = this.findText;
        const hay = text.toLowerCase();
        const fragment = document.createDocumentFragment();
        let from = 0;
        let index = 0;
        for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
            if (at > from)
                fragment.appendChild(document.createTextNode(text.slice(from, at)));
            const mark = document.createElement('mark');
            mark.textContent = text.slice(at, at + needle.length);
            if (index === current)
                mark.className = 'current';
            fragment.appendChild(mark);
            from = at + needle.length;
            ++index;
        }
        if (from < text.length)
            fragment.appendChild(document.createTextNode(text.slice(from)));
        textEl.replaceChildren(fragment);
    }

    // --- find ---

    setFind(text) {
        this.findText = text.toLowerCase();
        this.current = null;
        this.recountFind();
        this.render();
    }

    recountFind() {
        this.findCount = 0;
        if (this.findText === '')
            return;
        for (const line of this.view)
            this.findCount += occurrences(line.text, this.findText);
    }

    showFindCount() {
        let text = '';
        if (this.findText !== '')
            text = `${this.findCount} ${this.findCount === 1 ? 'match' : 'matches'}`;
        if (this.findCountEl.textContent !== text)
            this.findCountEl.textContent = text;
        this.findInput.classList.toggle('no-match', this.findText !== '' && this.findCount === 0);
    }

    indexOfLine(line, hint) {
        if (hint >= 0 && this.view[hint] === line)
            return hint;
        return this.view.indexOf(line);
    }

    // Goes to the next (1) or previous (-1) match, round the end; from the
    // rows in sight when there is no current match.
    step(direction) {
        const view = this.view;
        if (this.findText === '' || this.findCount === 0 || view.length === 0)
            return;
        const wrap = (i) => (i + view.length) % view.length;
        // occurrence -1: the line's last match.
        let index = this.current ? this.indexOfLine(this.current.line, this.currentHint) : -1;
        let occurrence;
        if (index >= 0) {
            occurrence = this.current.occurrence + direction;
            if (occurrence < 0)
                index = wrap(index - 1);
        } else {
            const lh = this.rowHeight();
            const top = this.linesEl.scrollTop;
            index = direction > 0 ? Math.floor(top / lh)
                : Math.ceil((top + this.linesEl.clientHeight) / lh) - 1;
            index = Math.max(0, Math.min(view.length - 1, index));
            occurrence = direction > 0 ? 0 : -1;
        }
        for (let tried = 0; tried <= view.length; ++tried) {
            const count = occurrences(view[index].text, this.findText);
            const wanted = occurrence < 0 ? count - 1 : occurrence;
            if (wanted >= 0 && wanted < count) {
                this.current = { line: view[index], occurrence: wanted };
                this.currentHint = index;
                this.reveal(index);
                return;
            }
            index = wrap(index + direction);
            occurrence = direction > 0 ? 0 : -1;
        }
    }

    // Brings row index into sight, pausing when that leaves the end.
    reveal(index) {
        const lh = this.rowHeight();
        const el = this.linesEl;
        const top = el.scrollTop;
        const rowsInSight = Math.max(1, Math.floor(el.clientHeight / lh));
        if (index * lh >= top && (index + 1) * lh <= top + el.clientHeight) {
            this.render();
            return;
        }
        const wanted = Math.max(0, index - Math.floor(rowsInSight / 2));
        const endTop = Math.max(0, this.view.length * lh - el.clientHeight);
        if (wanted * lh >= endTop && this.following) {
            this.render();
            return;
        }
        if (this.following) {
            this.following = false;
            this.newCount = 0;
        }
        this.setAnchor(wanted, 0);
        this.render();
    }

    // --- filter ---

    applyFilter() {
        const text = this.filterInput.value;
        let fn = null;
        let invalid = false;
        if (text !== '') {
            if (this.regexBox.checked) {
                try {
                    const re = new RegExp(text);
                    fn = (s) => re.test(s);
                } catch (_) {
                    invalid = true;
                }
            } else {
                const needle = text.toLowerCase();
                fn = (s) => s.toLowerCase().includes(needle);
            }
        }
        this.filterInput.classList.toggle('invalid', invalid);
        this.filterInput.setAttribute('aria-invalid', invalid ? 'true' : 'false');
        this.filterInput.title = invalid ? 'not a valid regular expression: nothing is filtered'
            : (this.regexBox.checked ? 'show only the lines this regular expression finds (case as written)'
                : 'show only the lines that hold this text (any case)');
        const anchor = this.following ? null : this.anchorLine;
        this.filterFn = fn;
        this.rebuildView(anchor);
        this.current = null;
        this.recountFind();
        this.render();
    }

    // --- the command line ---

    commandKey(e) {
        const input = this.commandInput;
        if (e.key === 'Enter') {
            e.preventDefault();
            const text = input.value;
            if (text === '')
                return;
            if (this.options.onCommand(text)) {
                if (this.history[this.history.length - 1] !== text)
                    this.history.push(text);
                if (this.history.length > HISTORY)
                    this.history.shift();
                input.value = '';
                this.historyPos = this.history.length;
                this.draft = '';
            }
        } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            if (this.historyPos === this.history.length)
                this.draft = input.value;
            if (this.historyPos > 0) {
                --this.historyPos;
                input.value = this.history[this.historyPos];
            }
        } else if (e.key === 'ArrowDown') {
            e.preventDefault();
            if (this.historyPos < this.history.length) {
                ++this.historyPos;
                input.value = this.historyPos === this.history.length ? this.draft : this.history[this.historyPos];
            }
        } else if (e.key === 'PageUp' || e.key === 'PageDown') {
            e.preventDefault();
            this.pageBy(e.key === 'PageUp' ? -1 : 1);
        } else if (e.key === 'Escape') {
            input.value = '';
            this.historyPos = this.history.length;
        }
    }

    showAnswer(text, ok) {
        if (!this.answerEl)
            return;
        this.answerEl.textContent = text;
        this.answerEl.classList.toggle('ok', ok === true);
        this.answerEl.classList.toggle('fail', ok === false);
    }
}
V.ConsoleView = ConsoleView;
})();
