#include "api/live.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "http/envelope.hpp"
#include "util.hpp"

namespace corvane::service {
namespace {

using json = nlohmann::ordered_json;

std::string text_of(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<json> small_object(std::string_view body) {
  if (json_depth(body) > kMaxJsonDepth) return std::nullopt;
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

bool is_live_token(std::string_view text) {
  if (text.size() != kLiveTokenLength) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string hour_minute(std::string_view time) {
  const auto t = time.find('T');
  const std::string_view clock = t == std::string_view::npos ? time : time.substr(t + 1);
  if (clock.size() < 5 || clock[2] != ':') return {};
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (clock[i] < '0' || clock[i] > '9') return {};
  }
  return std::string(clock.substr(0, 5));
}

LiveSnapshot live_snapshot_of(const std::string& net_name, const std::string& control_callsign,
                              std::vector<LiveRow> rows, const std::string& updated_at) {
  // Newest first: the highest serial on top, rows without one after, later entries first.
  std::reverse(rows.begin(), rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const LiveRow& a, const LiveRow& b) {
    return a.serial.value_or(0) > b.serial.value_or(0);
  });
  Json records = Json::array();
  for (const auto& r : rows) {
    Json row = Json::object();
    row["serial"] = r.serial ? Json(*r.serial) : Json(nullptr);
    row["callsign"] = r.callsign;
    row["time"] = r.time;
    row["qth"] = r.qth;
    records.push_back(std::move(row));
  }
  Json net = Json::object();
  net["name"] = net_name;
  net["controlCallsign"] = control_callsign;
  Json members = Json::object();
  members["net"] = std::move(net);
  members["count"] = records.size();
  members["updatedAt"] = updated_at;
  members["records"] = std::move(records);
  LiveSnapshot out;
  out.body = to_text(ok_reply(std::move(members)).body);
  out.etag = "\"" + sha256_hex(out.body).substr(0, 32) + "\"";
  return out;
}

LiveSnapshot live_snapshot_of(const ActivitySave& save, const std::string& updated_at) {
  std::vector<LiveRow> rows;
  rows.reserve(save.records.size());
  for (const auto& r : save.records) rows.push_back({r.serial, r.callsign, hour_minute(r.time), r.qth});
  return live_snapshot_of(save.activity_name, save.control_callsign, std::move(rows), updated_at);
}

LiveSnapshot live_snapshot_of(const StoredActivity& stored) {
  std::vector<LiveRow> rows;
  rows.reserve(stored.records.size());
  for (const auto& r : stored.records) {
    const json body = json::parse(r.body, nullptr, false);
    const std::string qth = body.is_object() ? trim(text_of(body, "qth")) : std::string();
    rows.push_back({r.serial, r.callsign, hour_minute(r.time), qth.substr(0, std::min<std::size_t>(qth.size(), 200))});
  }
  const json config = json::parse(stored.activity_config, nullptr, false);
  const std::string control = config.is_object() ? trim(text_of(config, "controlCallsign")) : std::string();
  return live_snapshot_of(stored.activity_name, control.substr(0, std::min<std::size_t>(control.size(), 64)),
                          std::move(rows), stored.saved_at);
}

bool etag_matches(std::string_view header, std::string_view etag) {
  std::size_t start = 0;
  while (start <= header.size()) {
    const auto comma = header.find(',', start);
    std::string tag = trim(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
    if (tag == "*" || tag == etag) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

Parsed<LiveShareRequest> parse_live_share(std::string_view body) {
  const auto root = small_object(body);
  if (!root) return Parsed<LiveShareRequest>::fail(both("请求内容不是有效的 JSON 对象", "The request body is not a JSON object."));
  ActivitySave save;
  save.activity_id = trim(text_of(*root, "activityId"));
  if (save.activity_id.empty() || save.activity_id.size() > kMaxActivityIdLength ||
      has_control_characters(save.activity_id)) {
    return Parsed<LiveShareRequest>::fail(both("activityId 无效", "activityId is not valid."));
  }
  // The same install id rule as a save's, so that "default" names the same stored net.
  const std::string install = trim(text_of(*root, "installId"));
  bool install_ok = !install.empty() && install.size() <= 64;
  for (char c : install) {
    install_ok = install_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (install_ok) save.install_id = lower_ascii(install);
  return {LiveShareRequest{stored_activity_id(save)}, {}};
}

Parsed<std::string> parse_live_stop(std::string_view body) {
  const auto root = small_object(body);
  if (!root) return Parsed<std::string>::fail(both("请求内容不是有效的 JSON 对象", "The request body is not a JSON object."));
  std::string token = text_of(*root, "token");
  if (!is_live_token(token)) return Parsed<std::string>::fail(both("分享链接无效", "The share token is not valid."));
  return {std::move(token), {}};
}

const char* const kLivePagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const std::string& live_page_html() {
  // Addresses are relative, so the page works under any base path the proxy gives the service.
  static const std::string page = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>签到名单 · Check-in list</title>
<link rel="stylesheet" href="../live-assets/live.css">
<script src="../live-assets/live.js" defer></script>
</head>
<body>
<main>
<header>
<h1 id="net-name">签到名单 <span lang="en">Check-in list</span></h1>
<p id="control" class="control" hidden></p>
<p class="summary"><span id="count"></span><span id="updated"></span></p>
</header>
<p id="status" class="status" role="status">正在读取… <span lang="en">Loading…</span></p>
<table id="list" hidden>
<thead><tr><th class="serial">序号<br><span lang="en">No.</span></th><th>呼号<br><span lang="en">Callsign</span></th><th class="time">时间<br><span lang="en">Time</span></th><th>QTH</th></tr></thead>
<tbody id="rows"></tbody>
</table>
</main>
</body>
</html>
)";
  return page;
}

const std::string& live_page_script() {
  // Operator-typed text (callsign, QTH, names) only ever goes in through textContent.
  static const std::string script = R"JS('use strict';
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
)JS";
  return script;
}

const std::string& live_page_style() {
  static const std::string style = R"CSS(html { -webkit-text-size-adjust: 100%; }
body { margin: 0; background: #eef4f0; color: #1d2f24; font: 16px/1.45 'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', system-ui, sans-serif; }
main { max-width: 720px; margin: 0 auto; padding: 12px; }
header { background: #fff; border: 1px solid #d3e1d8; border-radius: 10px; padding: 12px 14px; }
h1 { margin: 0; font-size: 1.3rem; line-height: 1.3; overflow-wrap: anywhere; }
[lang=en] { color: #53705e; font-weight: normal; }
h1 [lang=en] { font-size: 0.95rem; }
.control { margin: 4px 0 0; font-weight: 600; }
.summary { margin: 6px 0 0; display: flex; flex-wrap: wrap; gap: 4px 16px; color: #2f5a40; }
.status { margin: 12px 0; padding: 10px 14px; border-radius: 8px; background: #fff; border: 1px solid #d3e1d8; }
.status.failing { background: #fff6e5; border-color: #e6c27a; }
.status.ended { background: #fdecec; border-color: #e3a0a0; color: #8a1f1f; font-size: 1.15rem; font-weight: 700; }
table { width: 100%; margin-top: 12px; border-collapse: collapse; background: #fff; border-radius: 10px; overflow: hidden; }
th, td { padding: 8px 6px; text-align: left; border-bottom: 1px solid #e3ece6; vertical-align: top; }
th { background: #13703d; color: #fff; font-size: 0.85rem; line-height: 1.2; }
th [lang=en] { color: #d6eedd; }
td.serial, th.serial { width: 3.2em; text-align: right; font-variant-numeric: tabular-nums; }
td.callsign { font-weight: 700; letter-spacing: 0.02em; overflow-wrap: anywhere; }
td.time, th.time { width: 3.6em; font-variant-numeric: tabular-nums; }
td.qth { overflow-wrap: anywhere; }
tbody tr:first-child td { background: #f3faf5; }
body.ended table { display: none; }
)CSS";
  return style;
}

}  // namespace corvane::service
