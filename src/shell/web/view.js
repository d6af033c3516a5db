// The operator's view: reads /api/ every few seconds and fills the page. Everything from
// the program, its devices or its database is put in with textContent, never as markup.
'use strict';

let refreshMs = 5000;

function $(id) { return document.getElementById(id); }

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// A table of rows; a cell is a value or {text, cls}.
function table(headers, rows) {
  const t = el('table');
  const head = t.createTHead().insertRow();
  for (const h of headers) head.appendChild(el('th', null, h));
  const body = t.createTBody();
  for (const row of rows) {
    const tr = body.insertRow();
    for (const c of row) {
      const isObj = c !== null && typeof c === 'object';
      tr.appendChild(el('td', isObj ? c.cls : null, isObj ? c.text : c));
    }
  }
  return t;
}

function fill(id, ...nodes) { $(id).replaceChildren(...nodes); }

function emptyNote(text) { return el('p', 'empty', text); }

function uptimeText(s) {
  s = Math.max(0, Math.floor(s));
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + '天' : '') + h + '小时' + m + '分' + (s % 60) + '秒';
}

const dbStateText = { up: '正常', down: '无法访问', slow: '响应缓慢' };

async function getJson(path) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 8000);
  try {
    const r = await fetch(path, { cache: 'no-store', signal: abort.signal });
    if (!r.ok && r.status !== 503) throw new Error('HTTP ' + r.status);
    return await r.json();
  } finally {
    clearTimeout(timer);
  }
}

function renderStatus(s) {
  $('title').textContent = s.title;
  document.title = s.title + ' - 运行状态';
  $('version').textContent = s.version;
  $('uptime').textContent = uptimeText(s.uptimeSeconds);
  if (s.refreshSeconds > 0) refreshMs = s.refreshSeconds * 1000;
  $('every').textContent = String(refreshMs / 1000);
  const problems = (s.health && s.health.problems) || [];
  const list = $('problems');
  list.replaceChildren(...problems.map((p) => el('li', null, p)));
  list.hidden = problems.length === 0;
}

function renderDatabase(db) {
  const badge = $('dbstate');
  badge.textContent = dbStateText[db.state] || db.state;
  badge.className = 'badge ' + db.state;
  badge.dataset.state = db.state;
  const banner = $('banner');
  if (db.state === 'up') {
    banner.hidden = true;
    return;
  }
  let text = db.state === 'slow' ? '主数据库响应缓慢：' : '主数据库无法访问：';
  text += db.error || '';
  text += db.readAt ? '。下面的记录和设备是 ' + db.readAt + ' 读取的。' : '。记录和设备暂时无法显示。';
  banner.textContent = text;
  banner.hidden = false;
}

function stateCell(state, text) {
  return { text: text, cls: state === 'running' ? 'running' : state === 'failed' ? 'failed' : 'stopped' };
}

function renderModules(m) {
  $('modcount').textContent = '(' + m.count + ')';
  const parts = [];
  for (const st of m.stations) {
    const h = el('h3', null, st.name);
    if (st.path) h.appendChild(el('small', null, ' ' + st.path));
    parts.push(h);
    parts.push(table(['名称', '类型', '状态', '数据信息', '最近消息'],
      st.modules.map((x) => [x.name, x.typeName || x.type, stateCell(x.state, x.stateText),
        x.figuresText, x.reason || x.message])));
  }
  fill('stations', ...(parts.length ? parts : [emptyNote('没有模块')]));
  $('abncount').textContent = '(' + m.abnormal.length + ')';
  if (m.abnormal.length) {
    const ul = el('ul', 'abn');
    for (const a of m.abnormal) ul.appendChild(el('li', null, a.text));
    fill('abnlist', ul);
  } else {
    fill('abnlist', emptyNote('没有异常设备'));
  }
}

function renderAlarms(a) {
  const shown = a.records.length;
  $('alarmcount').textContent = a.date + ' 共' + a.total + '条' +
    (a.total > shown ? '，显示最新' + shown + '条' : '');
  fill('alarmlist', shown
    ? table(['报警点标注', '标题', '内容', '报警日期', '隶属于'],
      a.records.map((r) => [r.point, r.title, r.memo, r.time, r.path]))
    : emptyNote('今天没有报警记录'));
}

function onlineCell(online) {
  return { text: online ? '在线' : '离线', cls: online ? 'online' : 'offline' };
}

function renderDevices(d) {
  const mb = [];
  for (const g of d.modbus) {
    const h = el('h3', null, g.name);
    h.appendChild(el('small', null, ' ' + g.stateText + '，设备连接' + g.devicesConnected +
      '，主站连接' + g.mastersConnected));
    mb.push(h, el('h4', null, '已注册设备 (' + g.registered.length + ')'));
    mb.push(g.registered.length
      ? table(['UID', '名称', '主机名', '状态', '状态信息', '最后地址', '最后心跳', '最后更新'],
        g.registered.map((x) => [x.uid, x.name, x.host, onlineCell(x.online), x.stateText,
          x.lastAddress, x.lastKeepAlive, x.lastUpdate]))
      : emptyNote('没有注册设备'));
    mb.push(el('h4', null, '等待批准的设备 (' + g.waiting.length + ')'));
    mb.push(g.waiting.length
      ? table(['UID', '名称', '主机名', '固件', '地址', '时间'],
        g.waiting.map((x) => [x.uid, x.name, x.host, x.firmware, x.lastAddress, x.lastUpdate]))
      : emptyNote('没有等待批准的设备'));
    mb.push(el('h4', null, '已连接主站 (' + g.masters.length + ')'));
    mb.push(g.masters.length
      ? table(['地址', '连接时间', '状态'],
        g.masters.map((x) => [x.address, x.since, { text: x.stateText || '在线', cls: 'online' }]))
      : emptyNote('没有主站连接'));
  }
  fill('modbuslist', ...(mb.length ? mb : [emptyNote('没有Modbus网关模块')]));
  const sq = [];
  for (const g of d.sql) {
    const h = el('h3', null, g.name);
    h.appendChild(el('small', null, ' ' + g.stateText + '，设备连接' + g.devicesConnected));
    sq.push(h, el('h4', null, '已注册设备 (' + g.devices.length + ')'));
    sq.push(g.devices.length
      ? table(['UID', '上报名称', '设备注释', '写入状态', '最后更新', '最后地址', '连接数'],
        g.devices.map((x) => [x.uid, x.name, x.memo, x.writeState, x.lastUpdate, x.lastAddress,
          x.connections]))
      : emptyNote('没有注册设备'));
    sq.push(el('h4', null, '等待批准的设备 (' + g.waiting.length + ')'));
    sq.push(g.waiting.length
      ? table(['UID', '上报名称', '地址', '时间', '端口'],
        g.waiting.map((x) => [x.uid, x.name, x.lastAddress, x.lastUpdate, x.port]))
      : emptyNote('没有等待批准的设备'));
  }
  fill('sqllist', ...(sq.length ? sq : [emptyNote('没有SQL网关模块')]));
  if (d.truncated) fill('sqllist', el('p', 'empty', '设备太多，只显示前' + d.limit + '条'), ...sq);
}

async function refresh() {
  const [status, modules, alarms, devices] = await Promise.allSettled(
    ['api/status', 'api/modules', 'api/alarms', 'api/devices'].map(getJson));
  const failed = [status, modules, alarms, devices].some((r) => r.status !== 'fulfilled');
  try {
    if (status.status === 'fulfilled') renderStatus(status.value);
    if (modules.status === 'fulfilled') {
      renderModules(modules.value);
      renderDatabase(modules.value.database);
    }
    if (alarms.status === 'fulfilled') renderAlarms(alarms.value);
    if (devices.status === 'fulfilled') renderDevices(devices.value);
  } catch (e) {
    console.error(e);
  }
  $('refreshed').textContent = new Date().toLocaleTimeString('zh-CN', { hour12: false });
  if (failed) {
    const banner = $('banner');
    banner.textContent = '无法连接到网关程序，显示的是上次读取的数据。';
    banner.hidden = false;
  }
  document.body.dataset.refreshed = String((Number(document.body.dataset.refreshed) || 0) + 1);
  setTimeout(refresh, refreshMs);
}

refresh();
