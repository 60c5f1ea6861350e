'use strict';
// The page's memory of console lines: what the server sent of each
// subscribed console, and the merged lists built from several of them.
// Nothing here touches the document; views observe a LineList.

(function () {
const V = window.Vesper = window.Vesper || {};

// A console keeps at most this many lines on the page; a view that the user
// has paused may hold off the trimming of the lines from its top on, up to
// twice as many, so the lines being read do not vanish under the reader.
V.LINE_LIMIT = 100000;

// Trimming runs once a tenth over the limit, so that the front of a long
// array is not spliced for every batch that arrives.
const SLACK = 0.1;

// A line is {n, seq, t, text, marker}. seq is the server's number of the
// line in its console (plus a fraction for the further rows of a line that
// holds line breaks); a marker (lines the page will not get) has no number
// of its own and sorts after the line before it. Lines of one millisecond
// from several consoles keep each console's together: their numbers say
// nothing about which came first.
function compareLines(a, b) {
    return a.t - b.t || a.n - b.n || a.seq - b.seq;
}
V.compareLines = compareLines;

// The index of the first item that sorts after line.
function upperBound(items, line) {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (compareLines(items[mid], line) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}
V.upperBound = upperBound;

// Pushes the lines of two ordered arrays onto out, in order.
function mergeInto(out, a, b) {
    let i = 0;
    let j = 0;
    while (i < a.length && j < b.length)
        out.push(compareLines(a[i], b[j]) <= 0 ? a[i++] : b[j++]);
    while (i < a.length)
        out.push(a[i++]);
    while (j < b.length)
        out.push(b[j++]);
}
V.mergeInto = mergeInto;

// The index of the first line numbered seq or later; lines are in number order.
function lowerBound(items, seq) {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (items[mid].seq < seq)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// An ordered array of lines with observers. Observers implement
// linesAppended(lines), linesMerged(from, lines), linesRemoved(removed),
// linesReset(), and protectedLine(): the line from which on a paused view
// asks that nothing be trimmed, or null.
class LineList {
    constructor(limit = V.LINE_LIMIT) {
        this.items = [];
        this.limit = limit;
        this.observers = new Set();
    }

    append(lines) {
        if (lines.length === 0)
            return;
        for (const line of lines)
            this.items.push(line);
        for (const o of this.observers)
            o.linesAppended(lines);
        this.trim();
    }

    // Merges lines (in order) into the list. Those after the last line are
    // appended; otherwise observers hear linesMerged(from, lines): the items
    // before index from are as they were.
    mergeIn(lines) {
        if (lines.length === 0)
            return;
        const items = this.items;
        const from = upperBound(items, lines[0]);
        if (from === items.length) {
            this.append(lines);
            return;
        }
        const tail = items.splice(from);
        mergeInto(items, tail, lines);
        for (const o of this.observers)
            o.linesMerged(from, lines);
        this.trim();
    }

    reset(lines) {
        this.items = lines;
        if (this.items.length > this.limit)
            this.items.splice(0, this.items.length - this.limit);
        for (const o of this.observers)
            o.linesReset();
    }

    trim() {
        const length = this.items.length;
        if (length <= this.limit * (1 + SLACK))
            return;
        let count = length - this.limit;
        for (const o of this.observers) {
            const keep = o.protectedLine();
            if (keep === null)
                continue;
            // The kept line is near the front whenever it matters: the scan
            // stops at the count to be trimmed.
            for (let i = 0; i < count; ++i) {
                if (this.items[i] === keep) {
                    count = i;
                    break;
                }
            }
        }
        count = Math.max(count, length - 2 * this.limit);
        if (count <= 0)
            return;
        const removed = this.items.splice(0, count);
        for (const o of this.observers)
            o.linesRemoved(removed);
    }
}
V.LineList = LineList;

// One console as the server tells it: its lines, without the ones sent
// twice. Subscribing again after a reconnect brings the console's history
// again; the numbers tell which lines are known already. A history whose
// known numbers carry other times comes from a server that started anew:
// its lines replace the old ones.
class ConsoleStore {
    constructor(n) {
        this.n = n;
        this.list = new LineList();
        this.lastSeq = -1;
        this.lastTime = 0;
        this.awaitingHistory = true;
        // Views and merged lists that need this console; subscribed while
        // there is one.
        this.users = new Set();
        // Merged lists fed by this console: storeAppended(store, lines), storeReset(store).
        this.feeds = new Set();
        this.releaseTimer = 0;
    }

    // The next lines message belongs to a new subscription.
    resubscribed() {
        this.awaitingHistory = true;
    }

    receive(rows) {
        const history = this.awaitingHistory;
        this.awaitingHistory = false;
        if (rows.length === 0)
            return;
        const first = rows[0];
        if (history && first[0] <= this.lastSeq && !this.sameRun(rows)) {
            this.replaceWith(rows);
            return;
        }
        const fresh = [];
        if (history && this.lastSeq >= 0 && first[0] > this.lastSeq + 1) {
            fresh.push(this.marker(`\u2026 ${first[0] - this.lastSeq - 1} lines not shown (the server no longer had them)`));
        }
        for (const [seq, t, text] of rows) {
            if (seq <= this.lastSeq)
                continue;
            this.expand(fresh, seq, t, text);
            this.lastSeq = seq;
            this.lastTime = t;
        }
        this.publish(fresh);
    }

    // A console line may hold line breaks (the own console's listings do);
    // each of its lines is a row of its own, numbered seq and then in
    // fractions of one after it, so that they keep their place.
    expand(out, seq, t, text) {
        const pieces = String(text).split(/\r\n|\n|\r/);
        if (pieces.length > 1 && pieces[pieces.length - 1] === '')
            pieces.pop();
        for (let i = 0; i < pieces.length; ++i)
            out.push({ n: this.n, seq: seq + i / pieces.length, t, text: pieces[i], marker: false });
    }

    dropped(count) {
        this.publish([this.marker(`\u2026 ${count} lines not shown (the page fell behind)`)]);
    }

    marker(text) {
        return { n: this.n, seq: this.lastSeq + 0.999999, t: this.lastTime, text, marker: true };
    }

    // Whether a history that reaches back into the lines kept here is of the
    // same server run: the line it shares with them has the same time.
    sameRun(rows) {
        const items = this.list.items;
        if (items.length === 0)
            return true;
        const oldest = items[0].seq;
        const row = rows.find((r) => r[0] >= oldest);
        // All of it older than anything kept here: only a new run numbers so.
        if (row === undefined)
            return false;
        const at = lowerBound(items, row[0]);
        if (at < items.length && items[at].seq === row[0])
            return items[at].t === row[1];
        return true;
    }

    replaceWith(rows) {
        const lines = [];
        for (const [seq, t, text] of rows)
            this.expand(lines, seq, t, text);
        const last = lines[lines.length - 1];
        this.lastSeq = last.seq;
        this.lastTime = last.t;
        this.list.reset(lines);
        for (const feed of this.feeds)
            feed.storeReset(this);
    }

    publish(lines) {
        if (lines.length === 0)
            return;
        this.list.append(lines);
        for (const feed of this.feeds)
            feed.storeAppended(this, lines);
    }
}
V.ConsoleStore = ConsoleStore;

// The lines of several consoles in one list, by receive time, then number.
// Batches of different consoles arrive one after the other and overlap in
// time: each is merged into the list's tail, which costs the lines since
// the batch's first rather than the whole list.
class MergedList {
    constructor(stores) {
        this.stores = stores;
        this.list = new LineList();
        for (const store of stores)
            store.feeds.add(this);
        this.rebuild();
    }

    close() {
        for (const store of this.stores)
            store.feeds.delete(this);
        this.list.observers.clear();
    }

    rebuild() {
        const all = [];
        for (const store of this.stores)
            for (const line of store.list.items)
                all.push(line);
        all.sort(compareLines);
        this.list.reset(all);
    }

    storeReset() {
        this.rebuild();
    }

    storeAppended(store, lines) {
        let ordered = lines;
        // A console's lines come in number order, and in time order unless
        // the server's clock went back.
        for (let i = 1; i < lines.length; ++i) {
            if (compareLines(lines[i - 1], lines[i]) > 0) {
                ordered = lines.slice().sort(compareLines);
                break;
            }
        }
        this.list.mergeIn(ordered);
    }
}
V.MergedList = MergedList;
})();
