'use strict';
(function () {
  var FAST_MS = 3000;
  var SLOW_MS = 30000;
  var QUIET_MS = 60000;
  var match = /^(.*)\/live\/([A-Za-z0-9_-]+)\/?$/.exec(location.pathname);
  var token = match ? match[2] : '';
  var api = match ? match[1] + '/api/live/' + token : '';
  var etag = null;
  var changedAt = Date.now();
  var timer = null;

  function el(id) { return document.getElementById(id); }
  function both(target, zh, en) {
    target.textContent = zh + ' ';
    var span = document.createElement('span');
    span.lang = 'en';
    span.textContent = en;
    target.appendChild(span);
  }
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function clock(iso) {
    var d = new Date(iso);
    if (isNaN(d.getTime())) return '';
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }
  function status(zh, en, kind) {
    var s = el('status');
    s.hidden = false;
    s.className = 'status' + (kind ? ' ' + kind : '');
    both(s, zh, en);
  }
  function ended() {
    el('list').hidden = true;
    document.body.classList.add('ended');
    status('名单已停止分享', 'Sharing has ended', 'ended');
  }
  function cell(row, text, name) {
    var td = document.createElement('td');
    if (name) td.className = name;
    td.textContent = text;
    row.appendChild(td);
  }
  function show(data) {
    var net = data.net || {};
    var name = typeof net.name === 'string' && net.name !== '' ? net.name : '';
    var h1 = el('net-name');
    if (name) { h1.textContent = name; document.title = name + ' · 签到名单 Check-in list'; }
    var control = el('control');
    if (typeof net.controlCallsign === 'string' && net.controlCallsign !== '') {
      both(control, '主控 ' + net.controlCallsign, '· Net control ' + net.controlCallsign);
      control.hidden = false;
    } else {
      control.hidden = true;
    }
    var records = Array.isArray(data.records) ? data.records : [];
    both(el('count'), '已签到 ' + records.length + ' 台', '· ' + records.length + ' checked in');
    var at = clock(data.updatedAt);
    if (at) both(el('updated'), '最后更新 ' + at, '· Last update ' + at);
    var body = document.createElement('tbody');
    body.id = 'rows';
    records.forEach(function (r) {
      var tr = document.createElement('tr');
      cell(tr, r.serial == null ? '' : String(r.serial), 'serial');
      cell(tr, typeof r.callsign === 'string' ? r.callsign : '', 'callsign');
      cell(tr, typeof r.time === 'string' ? r.time : '', 'time');
      cell(tr, typeof r.qth === 'string' ? r.qth : '', 'qth');
      body.appendChild(tr);
    });
    el('rows').replaceWith(body);
    el('list').hidden = records.length === 0;
    if (records.length === 0) status('还没有友台签到', 'No check-ins yet');
    else el('status').hidden = true;
  }
  function next(ms) {
    timer = setTimeout(poll, ms);
  }
  function delay() {
    return Date.now() - changedAt >= QUIET_MS ? SLOW_MS : FAST_MS;
  }
  function poll() {
    timer = null;
    var headers = {};
    if (etag) headers['If-None-Match'] = etag;
    fetch(api, { headers: headers, cache: 'no-store', credentials: 'omit' }).then(function (reply) {
      if (reply.status === 304) { next(delay()); return null; }
      if (reply.status === 404) { ended(); return null; }
      if (reply.status === 429) {
        var wait = parseInt(reply.headers.get('Retry-After') || '', 10);
        next(Math.max(FAST_MS, (isNaN(wait) ? 5 : wait) * 1000));
        return null;
      }
      if (!reply.ok) throw new Error('HTTP ' + reply.status);
      var tag = reply.headers.get('ETag');
      return reply.json().then(function (data) {
        if (!data || data.ok !== true) throw new Error('not a list');
        if (tag !== etag) changedAt = Date.now();
        etag = tag;
        show(data);
        next(delay());
      });
    }).catch(function () {
      status('连接中断，正在重试…', 'Connection lost, retrying…', 'failing');
      next(delay());
    });
  }
  document.addEventListener('visibilitychange', function () {
    // A phone that wakes up asks at once instead of waiting out a long pause.
    if (document.visibilityState === 'visible' && timer !== null && !document.body.classList.contains('ended')) {
      clearTimeout(timer);
      changedAt = Date.now();
      poll();
    }
  });
  if (!/^[A-Za-z0-9_-]{48}$/.test(token)) {
    status('链接无效', 'This link is not valid', 'ended');
    return;
  }
  poll();
})();
