'use strict';
// The web console: the connection to the server, its status and clients,
// and the tabs of open consoles and log files.

(function () {
const V = window.Vesper;

// The token has done its work once the page is here (the server set the
// cookie); it must not stay in the address bar, the history or a bookmark.
(function dropTokenFromAddress() {
    const params = new URLSearchParams(location.search);
    if (!params.has('token'))
        return;
    params.delete('token');
    const query = params.toString();
    history.replaceState(history.state, '', location.pathname + (query ? `?${query}` : '') + location.hash);
})();

const OWN = -1;
const RETRY_FIRST_MS = 500;
const RETRY_LAST_MS = 10000;
const COLOR = /^#[0-9a-fA-F]{6}$/;

const $ = (selector) => document.querySelector(selector);
const consoleTemplate = $('#console-template');
const logTemplate = $('#log-template');
const clientList = $('#client-list');
const tabsEl = $('#tabs');
const panesEl = $('#panes');
const emptyHint = $('#empty-hint');
const mergedButton = $('#open-merged');
const pageState = $('#page-state');

const clients = new Map(); // n -> the client as the last state told it
const stores = new Map(); // n -> ConsoleStore, while some view needs it
const views = new Map(); // key -> {view, tab, close()}
let activeKey = null;
let merged = null;

let socket = null;
let retryMs = RETRY_FIRST_MS;
let retryTimer = 0;
let nextCommandId = 1;
const pendingAnswers = new Map(); // command id -> console key

function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
        node.className = className;
    if (text !== undefined)
        node.textContent = text;
    return node;
}

function setText(node, text) {
    if (node.textContent !== text)
        node.textContent = text;
}

function clientName(n) {
    if (n === OWN)
        return 'server';
    const client = clients.get(n);
    return client && client.name ? client.name : `client ${n}`;
}

function clientColor(n) {
    const client = clients.get(n);
    return client && COLOR.test(client.color || '') ? client.color : null;
}

// --- the connection ---

function setPageState(state, text) {
    pageState.dataset.state = state;
    setText(pageState, text);
    document.body.classList.toggle('offline', state !== 'connected');
}

function send(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN)
        return false;
    socket.send(JSON.stringify(message));
    return true;
}

function connect() {
    retryTimer = 0;
    setPageState('connecting', 'connecting');
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const ws = new WebSocket(`${scheme}${location.host}/ws`);
    socket = ws;
    ws.addEventListener('open', () => {
        if (socket !== ws)
            return;
        retryMs = RETRY_FIRST_MS;
        setPageState('connected', 'connected');
        for (const store of stores.values()) {
            store.resubscribed();
            send({ type: 'subscribe', console: store.n });
        }
    });
    ws.addEventListener('message', (event) => {
        if (socket !== ws)
            return;
        let message;
        try {
            message = JSON.parse(event.data);
        } catch (_) {
            return;
        }
        receive(message);
    });
    ws.addEventListener('close', (event) => {
        if (socket !== ws)
            return;
        socket = null;
        for (const [id, key] of pendingAnswers) {
            const entry = views.get(key);
            if (entry && entry.view.showAnswer)
                entry.view.showAnswer('no answer: the connection to the server was lost', false);
            pendingAnswers.delete(id);
        }
        const seconds = Math.round(retryMs / 100) / 10;
        const why = event.code === 1008 ? 'disconnected: refused (token or origin), ' : 'disconnected, ';
        setPageState('disconnected', `${why}retrying in ${seconds} s`);
        retryTimer = setTimeout(connect, retryMs);
        retryMs = Math.min(retryMs * 2, RETRY_LAST_MS);
    });
}

function receive(message) {
    switch (message.type) {
    case 'state':
        showState(message);
        break;
    case 'lines': {
        const store = stores.get(message.console);
        if (store && Array.isArray(message.lines))
            store.receive(message.lines);
        break;
    }
    case 'dropped': {
        const store = stores.get(message.console);
        if (store)
            store.dropped(message.count);
        break;
    }
    case 'answer': {
        const key = pendingAnswers.get(message.id) || String(message.console);
        pendingAnswers.delete(message.id);
        const entry = views.get(key);
        if (entry && entry.view.showAnswer)
            entry.view.showAnswer(String(message.text), message.ok === true);
        break;
    }
    default:
        break;
    }
}

function useStore(n, user) {
    let store = stores.get(n);
    if (!store) {
        store = new V.ConsoleStore(n);
        stores.set(n, store);
        send({ type: 'subscribe', console: n });
    }
    clearTimeout(store.releaseTimer);
    store.users.add(user);
    return store;
}

// A console no view needs stays subscribed a while: reopened meanwhile it
// is there at once. Unsubscribing at once and subscribing again would also
// race the lines still on their way from the first subscription, which
// carry numbers past the history the second one brings.
const RELEASE_MS = 10000;

function releaseStore(n, user) {
    const store = stores.get(n);
    if (!store)
        return;
    store.users.delete(user);
    if (store.users.size !== 0)
        return;
    clearTimeout(store.releaseTimer);
    store.releaseTimer = setTimeout(() => {
        if (store.users.size !== 0 || stores.get(n) !== store)
            return;
        stores.delete(n);
        send({ type: 'unsubscribe', console: n });
    }, RELEASE_MS);
}

function sendCommand(n, key, text) {
    const entry = views.get(key);
    const id = nextCommandId++;
    if (!send({ type: 'command', console: n, text, id })) {
        entry.view.showAnswer('not sent: the page is not connected to the server', false);
        return false;
    }
    pendingAnswers.set(id, key);
    entry.view.showAnswer('\u2026', undefined);
    return true;
}

// --- status and clients ---

function showState(message) {
    const status = message.status || {};
    setText($('#status-listening'), status.listening ? `listening on ${status.listening}` : 'not listening');
    setText($('#status-clients'), `${status.connected ?? 0} of ${status.configured ?? 0} clients connected`);
    setText($('#status-rows'), `${Number(status.rowsToday ?? 0).toLocaleString('en-US')} rows today`);
    const forwarding = forwardingSummary(String(status.forwarding ?? ''));
    const forwardingEl = $('#status-forwarding');
    setText(forwardingEl, forwarding);
    forwardingEl.title = forwarding;
    forwardingEl.hidden = forwarding === '';
    // The status line repeats the fields above in its last line; what it
    // says besides (why the start went wrong) is shown.
    const problems = String(status.text ?? '').split(/\r?\n/)
        .filter((line) => line.trim() !== '' && !line.startsWith('listening on :'));
    const textEl = $('#status-text');
    setText(textEl, problems.join(' \u00b7 '));
    textEl.title = problems.join('\n');
    textEl.hidden = problems.length === 0;

    const seen = new Set();
    const list = Array.isArray(message.clients) ? message.clients.slice() : [];
    list.sort((a, b) => a.n - b.n);
    let before = ownItem().nextSibling;
    for (const client of list) {
        if (typeof client.n !== 'number')
            continue;
        clients.set(client.n, client);
        seen.add(client.n);
        const item = clientItem(client.n);
        fillClientItem(item, client);
        if (item !== before)
            clientList.insertBefore(item, before);
        before = item.nextSibling;
    }
    for (const n of [...clients.keys()]) {
        if (!seen.has(n)) {
            clients.delete(n);
            const item = clientList.querySelector(`li.client[data-n="${n}"]`);
            if (item)
                item.remove();
        }
    }
    for (const [key, entry] of views)
        setText(entry.tab.querySelector('.tab-label'), tabTitle(key));
    updateMergedButton();
}

// The forwarding listing (what the own console's sfw shows) on one line:
// without its ">...>" heading marks, its lines joined.
function forwardingSummary(text) {
    const lines = text.split(/\r?\n/)
        .map((line) => line.replace(/^>[^>]*>\s*/, '').trim())
        .filter((line) => line !== '');
    if (lines.length === 0)
        return '';
    const summary = lines.join(' \u00b7 ');
    return summary.startsWith('forwarding') ? summary : `forwarding to ${summary}`;
}

function ownItem() {
    let item = clientList.querySelector('li.client[data-n="-1"]');
    if (!item) {
        item = el('li', 'client own');
        item.dataset.n = String(OWN);
        item.tabIndex = 0;
        const mark = el('span', 'mark');
        mark.appendChild(el('span', 'swatch own-swatch'));
        item.appendChild(mark);
        item.appendChild(el('span', 'name', 'server console'));
        item.appendChild(el('span', 'meta', 'commands: ?'));
        const logButton = el('button', 'open-log', 'log file');
        logButton.type = 'button';
        logButton.title = "the server's own log";
        item.appendChild(logButton);
        clientList.prepend(item);
    }
    return item;
}

function clientItem(n) {
    let item = clientList.querySelector(`li.client[data-n="${n}"]`);
    if (item)
        return item;
    item = el('li', 'client');
    item.dataset.n = String(n);
    item.tabIndex = 0;
    const mark = el('span', 'mark');
    mark.appendChild(el('span', 'swatch'));
    mark.appendChild(el('span', 'dot'));
    item.appendChild(mark);
    item.appendChild(el('span', 'name'));
    const meta = el('span', 'meta');
    meta.appendChild(el('span', 'state'));
    meta.appendChild(el('span', 'rows'));
    item.appendChild(meta);
    const mergeLabel = el('label', 'merge-label');
    mergeLabel.title = 'include in the merged view';
    const box = el('input', 'merge');
    box.type = 'checkbox';
    box.setAttribute('aria-label', 'include in the merged view');
    mergeLabel.appendChild(box);
    item.appendChild(mergeLabel);
    const logButton = el('button', 'open-log', 'log file');
    logButton.type = 'button';
    item.appendChild(logButton);
    return item;
}

function fillClientItem(item, client) {
    const connected = client.connected === true;
    item.dataset.connected = connected ? 'true' : 'false';
    const name = String(client.name ?? `client ${client.n}`);
    setText(item.querySelector('.name'), name);
    item.title = `${name} (client ${client.n})`;
    setText(item.querySelector('.state'), connected ? 'connected' : 'offline');
    const rows = Number(client.rowsToday ?? 0);
    setText(item.querySelector('.rows'), `${rows.toLocaleString('en-US')} ${rows === 1 ? 'row' : 'rows'}`);
    item.querySelector('.rows').title = 'rows today';
    const swatch = item.querySelector('.swatch');
    const color = COLOR.test(client.color || '') ? client.color : '';
    swatch.style.backgroundColor = color;
    swatch.classList.toggle('no-color', color === '');
    item.querySelector('.open-log').hidden = client.logFile !== true;
    item.querySelector('.open-log').title = `${name}'s log file`;
}

function checkedClients() {
    return [...clientList.querySelectorAll('input.merge:checked')]
        .map((box) => Number(box.closest('li.client').dataset.n));
}

function updateMergedButton() {
    const count = checkedClients().length;
    mergedButton.disabled = count === 0;
    mergedButton.textContent = count === 0 ? 'open merged view' : `open merged view (${count})`;
    mergedButton.title = count === 0 ? 'check the clients to merge first'
        : 'one view of the lines of the checked clients, by receive time';
}

clientList.addEventListener('click', (event) => {
    const item = event.target.closest('li.client');
    if (!item)
        return;
    const n = Number(item.dataset.n);
    if (event.target.closest('.open-log')) {
        openLog(n === OWN ? 'own' : String(n));
        return;
    }
    if (event.target.closest('input, label, button'))
        return;
    openConsole(n);
});
clientList.addEventListener('keydown', (event) => {
    const item = event.target;
    if (event.key === 'Enter' && item.matches && item.matches('li.client'))
        openConsole(Number(item.dataset.n));
});
clientList.addEventListener('change', updateMergedButton);
mergedButton.addEventListener('click', () => {
    const chosen = checkedClients();
    if (chosen.length)
        openMerged(chosen);
});

// --- tabs ---

function tabTitle(key) {
    if (key === 'merged')
        return `merged: ${merged ? merged.stores.map((s) => clientName(s.n)).join(', ') : ''}`;
    if (key.startsWith('log-')) {
        const id = key.slice(4);
        return id === 'own' ? 'log: server' : `log: ${clientName(Number(id))}`;
    }
    const n = Number(key);
    return n === OWN ? 'server console' : clientName(n);
}

function addView(key, view, close) {
    const tab = el('div', 'tab');
    tab.dataset.console = key;
    tab.setAttribute('role', 'tab');
    tab.tabIndex = 0;
    const label = el('span', 'tab-label', tabTitle(key));
    tab.appendChild(label);
    const closeButton = el('button', 'tab-close', '\u00d7');
    closeButton.type = 'button';
    closeButton.title = 'close';
    closeButton.setAttribute('aria-label', 'close');
    tab.appendChild(closeButton);
    if (key !== 'merged' && !key.startsWith('log-')) {
        const color = clientColor(Number(key));
        if (color)
            tab.style.borderTopColor = color;
    }
    tabsEl.appendChild(tab);
    view.element.hidden = true;
    panesEl.appendChild(view.element);
    views.set(key, { view, tab, close });
    activate(key);
}

function activate(key) {
    const entry = views.get(key);
    if (!entry)
        return;
    for (const [other, e] of views) {
        if (other !== key) {
            e.tab.classList.remove('active');
            e.tab.setAttribute('aria-selected', 'false');
            e.view.show(false);
        }
    }
    entry.tab.classList.add('active');
    entry.tab.setAttribute('aria-selected', 'true');
    entry.view.show(true);
    entry.tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    activeKey = key;
    emptyHint.hidden = true;
    entry.view.focus();
}

function closeView(key) {
    const entry = views.get(key);
    if (!entry)
        return;
    const tabs = [...tabsEl.children];
    const at = tabs.indexOf(entry.tab);
    views.delete(key);
    entry.tab.remove();
    entry.view.dispose();
    entry.close();
    for (const [id, pendingKey] of pendingAnswers)
        if (pendingKey === key)
            pendingAnswers.delete(id);
    if (activeKey === key) {
        activeKey = null;
        const rest = [...tabsEl.children];
        const next = rest[Math.min(at, rest.length - 1)];
        if (next)
            activate(next.dataset.console);
        else
            emptyHint.hidden = false;
    }
}

tabsEl.addEventListener('click', (event) => {
    const tab = event.target.closest('.tab');
    if (!tab)
        return;
    if (event.target.closest('.tab-close'))
        closeView(tab.dataset.console);
    else
        activate(tab.dataset.console);
});
tabsEl.addEventListener('auxclick', (event) => {
    const tab = event.target.closest('.tab');
    if (tab && event.button === 1)
        closeView(tab.dataset.console);
});
tabsEl.addEventListener('keydown', (event) => {
    const tab = event.target.closest('.tab');
    if (tab && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        activate(tab.dataset.console);
    }
});

function openConsole(n) {
    const key = String(n);
    if (views.has(key)) {
        activate(key);
        return;
    }
    const store = useStore(n, key);
    const view = new V.ConsoleView(consoleTemplate, {
        key,
        list: store.list,
        commandable: true,
        onCommand: (text) => sendCommand(n, key, text),
    });
    if (n === OWN) {
        view.commandInput.placeholder = 'command to the server: ? lists them (Enter runs, Up/Down recall)';
        view.element.classList.add('own');
    }
    addView(key, view, () => releaseStore(n, key));
}

function openMerged(chosen) {
    closeView('merged');
    const used = chosen.map((n) => useStore(n, 'merged'));
    merged = new V.MergedList(used);
    const mine = merged;
    const view = new V.ConsoleView(consoleTemplate, {
        key: 'merged',
        list: merged.list,
        showSource: true,
        commandable: false,
        sourceName: clientName,
        sourceColor: clientColor,
    });
    addView('merged', view, () => {
        mine.close();
        for (const n of chosen)
            releaseStore(n, 'merged');
        if (merged === mine)
            merged = null;
    });
}

function openLog(id) {
    const key = `log-${id}`;
    if (views.has(key)) {
        activate(key);
        return;
    }
    const name = id === 'own' ? 'VesperSrv' : clientName(Number(id));
    const view = new V.LogView(logTemplate, {
        key,
        logId: id,
        fileName: `${name.replace(/[^\w.-]+/g, '_')}.log`,
    });
    addView(key, view, () => {});
}

ownItem();
updateMergedButton();
connect();
})();
