// The roster, read-only: the table from /api/v1/clients, kept current by the event stream
// /api/v1/events; the cluster's and a client's recorded past from /api/v1/history. Everything shown from a client is outside text: it goes in as text nodes only.
"use strict";

const texts = {
  zh: {
    title: "Tovrin 集群", overview: "集群概览", filter: "筛选", caption: "客户端（点击标题排序，回车打开详情）",
    token: "访问令牌", tokenOpen: "输入令牌…", save: "使用", close: "关闭", details: "客户端详情",
    counts: (n, r, c) => `${n} 个客户端，${r} 个响应，${c} 个核心`,
    chart: (r, n) => `${r} 个响应，${n} 个未响应`,
    zoom: "时间范围", spans: { "1h": "1 小时", "6h": "6 小时", "24h": "24 小时", "7d": "7 天" },
    history: (span, percent, min) => `过去 ${span}: 平均 ${percent}% 响应, 最少 ${min} 个`,
    noHistory: "没有记录的历史", bucket: (time, min, max, not) => `${time}: ${min}–${max} 个响应, ${not} 个未响应`,
    sparkState: (hours, all) => `过去 24 小时: ${hours} 小时中 ${all} 小时全部响应`,
    sparkAnswer: (ms) => ms == null ? "应答时间: 无记录" : `应答时间: 最长 ${ms} ms`,
    sparkJobs: (jobs) => `每小时完成的工作: 共 ${jobs} 个`,
    commands: "指令", command: "指令", param: "参数", execute: "执行指令", restart: "重启", shut_down: "关掉",
    select: "选择", selectClient: (name) => `选择 ${name}`, chooseFirst: "请先选择客户端",
    confirm: (command, n) => `向 ${n} 个客户端发送“${command}”？`, confirmParam: (p) => `参数: ${p || "（空）"}`,
    send: "确定", cancel: "取消", sent: (command, n) => `“${command}”已发送给 ${n} 个客户端`,
    failed: (status, text) => `指令未发送 (${status}): ${text}`,
    live: "实时更新", offline: "连接中断，正在重连…", needToken: "需要访问令牌", joined: "加入", dropped: "已移除",
    changed: "已更改", responding: "响应", not_responding: "未响应", yes: "是", no: "否",
    columns: { name: "客户端名称", cpu_mhz: "CPU 速度", os_version: "OS 版本", current_job: "激活的工作",
               jobs_done: "工作完成", exe_location: "位置", address: "地址", state: "状态" },
    fields: { cores: "核心", job_queue_length: "排队的工作", current_job_pos: "工作进度",
              average_job_duration: "平均工作时长", verified: "已验证", missed_ticks: "错过的周期",
              owner: "所有者", last_answer: "上次应答", not_responding_since: "未响应自" },
  },
  en: {
    title: "Tovrin cluster", overview: "Cluster overview", filter: "Filter", caption: "Clients (click a heading to sort, Enter opens details)",
    token: "Access token", tokenOpen: "Enter a token…", save: "Use", close: "Close", details: "Client details",
    counts: (n, r, c) => `${n} clients, ${r} responding, ${c} cores`,
    chart: (r, n) => `${r} responding, ${n} not responding`,
    zoom: "Time range", spans: { "1h": "1 h", "6h": "6 h", "24h": "24 h", "7d": "7 d" },
    history: (span, percent, min) => `Last ${span}: ${percent}% responding on average, at least ${min}`,
    noHistory: "No history recorded", bucket: (time, min, max, not) => `${time}: ${min}–${max} responding, ${not} not responding`,
    sparkState: (hours, all) => `Last 24 h: all responding in ${all} of ${hours} hours`,
    sparkAnswer: (ms) => ms == null ? "Answer time: none recorded" : `Answer time: at most ${ms} ms`,
    sparkJobs: (jobs) => `Jobs done per hour: ${jobs} in all`,
    commands: "Commands", command: "Command", param: "Parameter", execute: "Execute", restart: "Restart", shut_down: "Shut down",
    select: "Select", selectClient: (name) => `Select ${name}`, chooseFirst: "Select clients first",
    confirm: (command, n) => `Send “${command}” to ${n} clients?`, confirmParam: (p) => `Parameter: ${p || "(empty)"}`,
    send: "Send", cancel: "Cancel", sent: (command, n) => `“${command}” sent to ${n} clients`,
    failed: (status, text) => `Command not sent (${status}): ${text}`,
    live: "Live", offline: "Connection lost, reconnecting…", needToken: "An access token is needed", joined: "joined", dropped: "dropped",
    changed: "changed", responding: "responding", not_responding: "not responding", yes: "yes", no: "no",
    columns: { name: "Name", cpu_mhz: "CPU speed", os_version: "OS version", current_job: "Current job",
               jobs_done: "Jobs done", exe_location: "Location", address: "Address", state: "State" },
    fields: { cores: "Cores", job_queue_length: "Jobs queued", current_job_pos: "Job position",
              average_job_duration: "Average job duration", verified: "Verified", missed_ticks: "Missed ticks",
              owner: "Owner", last_answer: "Last answer", not_responding_since: "Not responding since" },
  },
};
const t = texts[document.documentElement.lang === "en" ? "en" : "zh"];
const columns = ["name", "cpu_mhz", "os_version", "current_job", "jobs_done", "exe_location", "address", "state"];
const numeric = new Set(["cpu_mhz", "jobs_done"]);

const clients = new Map();  // "ip:port" -> client object
let sortKey = "cpu_mhz";
let sortDescending = true;
let openKey = null;
let lastEventId = "";
let token = sessionStorage.getItem("tovrin-token") || "";
// The overview's spans and the bucket each is drawn in (seconds): some 60 to 170 columns.
const spans = { "1h": 60, "6h": 300, "24h": 600, "7d": 3600 };
let span = "24h";
const svgNS = "http://www.w3.org/2000/svg";
// Command controls only for a token that may command a service that takes commands; a check
// mark belongs to its client, not to a row position.
let canCommand = false;
const checked = new Set();

const $ = (id) => document.getElementById(id);
const keyOf = (c) => `${c.ip}:${c.port}`;
const power = (c) => (c.cpu_mhz || 0) * (c.cores || 0);

function headers() {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

function cellText(client, column) {
  if (column === "address") return keyOf(client);
  if (column === "state") return t[client.state] || client.state;
  if (column === "cpu_mhz") return client.cpu_mhz == null ? "-" : `${Math.round(client.cpu_mhz).toLocaleString()} MHz`;
  const value = client[column];
  return value == null || value === "" ? "-" : String(value);
}

function compare(a, b) {
  let x = sortKey === "address" ? keyOf(a) : a[sortKey];
  let y = sortKey === "address" ? keyOf(b) : b[sortKey];
  if (sortKey === "cpu_mhz") { x = power(a); y = power(b); }
  let order;
  if (typeof x === "number" && typeof y === "number") order = x - y;
  else order = String(x ?? "").localeCompare(String(y ?? ""));
  if (order === 0) order = keyOf(a).localeCompare(keyOf(b));
  return sortDescending ? -order : order;
}

function buildHead() {
  const row = $("head");
  row.replaceChildren();
  if (canCommand) {
    const th = document.createElement("th");
    th.scope = "col";
    th.dataset.column = "";
    th.textContent = t.select;
    row.appendChild(th);
  }
  for (const column of columns) {
    const th = document.createElement("th");
    th.scope = "col";
    th.dataset.column = column;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = t.columns[column];
    button.addEventListener("click", () => {
      sortDescending = sortKey === column ? !sortDescending : numeric.has(column);
      sortKey = column;
      render();
    });
    th.appendChild(button);
    row.appendChild(th);
  }
}

function visibleClients() {
  const filter = $("filter").value.trim().toLowerCase();
  const list = [...clients.values()].filter((c) => !filter ||
      columns.some((column) => cellText(c, column).toLowerCase().includes(filter)));
  return list.sort(compare);
}

function render() {
  for (const th of $("head").querySelectorAll("th[data-column]:not([data-column=''])"))
    th.setAttribute("aria-sort", th.dataset.column === sortKey ? (sortDescending ? "descending" : "ascending") : "none");
  const body = $("rows");
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  const fragment = document.createDocumentFragment();
  for (const client of visibleClients()) {
    const tr = document.createElement("tr");
    tr.className = client.state;
    tr.tabIndex = 0;
    tr.dataset.key = keyOf(client);
    if (canCommand) {
      const td = document.createElement("td");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = checked.has(tr.dataset.key);
      box.setAttribute("aria-label", t.selectClient(client.name || tr.dataset.key));
      box.addEventListener("click", (event) => event.stopPropagation());
      box.addEventListener("keydown", (event) => event.stopPropagation());
      box.addEventListener("change", () => {
        if (box.checked) checked.add(tr.dataset.key); else checked.delete(tr.dataset.key);
      });
      td.appendChild(box);
      tr.appendChild(td);
    }
    for (const column of columns) {
      const td = document.createElement("td");
      td.textContent = cellText(client, column);
      if (numeric.has(column)) td.className = "number";
      if (column === "state") td.className = "state";
      tr.appendChild(td);
    }
    tr.addEventListener("click", () => openDetails(tr.dataset.key));
    tr.addEventListener("keydown", (event) => keyOnRow(event, tr));
    fragment.appendChild(tr);
  }
  body.replaceChildren(fragment);
  if (focused) {
    const again = body.querySelector(`tr[data-key="${CSS.escape(focused)}"]`);
    if (again) again.focus();
  }
  renderCounts();
  if (openKey) renderDetails();
}

function keyOnRow(event, tr) {
  if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    openDetails(tr.dataset.key);
  } else if (event.key === "ArrowDown" && tr.nextElementSibling) {
    event.preventDefault();
    tr.nextElementSibling.focus();
  } else if (event.key === "ArrowUp" && tr.previousElementSibling) {
    event.preventDefault();
    tr.previousElementSibling.focus();
  }
}

function renderCounts() {
  const all = [...clients.values()];
  const responding = all.filter((c) => c.state === "responding").length;
  const cores = all.reduce((sum, c) => sum + (c.cores || 0), 0);
  $("counts").textContent = t.counts(all.length, responding, cores);
  const svg = $("chart");
  const total = Math.max(all.length, 1);
  const parts = [["responding", responding], ["not_responding", all.length - responding]];
  svg.replaceChildren();
  let x = 0;
  if (all.length === 0) parts.push(["empty", 1]);
  for (const [name, count] of parts) {
    if (count === 0) continue;
    const rect = document.createElementNS("http://www.w3.org/2000/svg", "rect");
    const width = (count / (all.length === 0 ? 1 : total)) * 100;
    rect.setAttribute("x", x); rect.setAttribute("y", 0);
    rect.setAttribute("width", width); rect.setAttribute("height", 10);
    rect.setAttribute("class", name);
    svg.appendChild(rect);
    x += width;
  }
  $("chart-text").textContent = t.chart(responding, all.length - responding);
}

function shape(svg, name, attributes, title) {
  const element = document.createElementNS(svgNS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (title) {
    const tip = document.createElementNS(svgNS, "title");
    tip.textContent = title;
    element.appendChild(tip);
  }
  svg.appendChild(element);
  return element;
}

const timeText = (iso) => new Date(iso).toLocaleString();

// Responding (below) and not responding (above) per bucket; the pointer's bucket is named in
// its tooltip.
function drawHistory(summary) {
  const svg = $("history");
  svg.replaceChildren();
  const buckets = summary.buckets.filter((b) => b.ticks > 0);
  const n = summary.buckets.length;
  const top = Math.max(1, ...buckets.map((b) => b.responding_max + b.not_responding_max));
  summary.buckets.forEach((b, i) => {
    if (b.ticks === 0) return;
    const x = (i * 100) / n;
    const width = 100 / n;
    const responding = (b.responding_mean / top) * 40;
    const not = (b.not_responding_max / top) * 40;
    const tip = t.bucket(timeText(b.time), b.responding_min, b.responding_max, b.not_responding_max);
    shape(svg, "rect", { x, y: 40 - responding, width, height: responding, class: "responding" }, tip);
    if (not > 0) shape(svg, "rect", { x, y: 40 - responding - not, width, height: not, class: "not_responding" }, tip);
  });
  if (buckets.length === 0) { $("history-text").textContent = t.noHistory; return; }
  const responding = buckets.reduce((sum, b) => sum + b.responding_mean, 0);
  const all = buckets.reduce((sum, b) => sum + b.responding_mean + b.not_responding_max, 0);
  const percent = Math.round((100 * responding) / Math.max(all, 1));
  const least = Math.min(...buckets.map((b) => b.responding_min));
  $("history-text").textContent = t.history(t.spans[span], percent, least);
}

async function loadHistory() {
  for (const button of $("zoom").querySelectorAll("button"))
    button.setAttribute("aria-pressed", String(button.dataset.span === span));
  const response = await fetch(`api/v1/history?since=${span}&step=${spans[span]}`,
                               { headers: headers(), cache: "no-store" });
  if (!response.ok) { $("history").replaceChildren(); $("history-text").textContent = t.noHistory; return; }
  drawHistory(await response.json());
}

// A client's last 24 hours, an hour a column: its state as a band, its longest answer and the
// jobs it did.
function drawSparklines(hours) {
  const n = Math.max(hours.length, 1);
  const width = 100 / n;
  const state = $("spark-state");
  state.replaceChildren();
  let allHours = 0;
  hours.forEach((h, i) => {
    const kind = h.responding_ticks === h.ticks ? "responding" : h.responding_ticks > 0 ? "not_responding" : "dropped";
    if (kind === "responding") ++allHours;
    shape(state, "rect", { x: i * width, y: 0, width, height: 10, class: kind },
          `${timeText(h.time)}: ${h.responding_ticks} / ${h.ticks}`);
  });
  $("spark-state-text").textContent = t.sparkState(hours.length, allHours);
  const line = (svg, values, tipOf) => {
    svg.replaceChildren();
    const top = Math.max(1, ...values.map((v) => v || 0));
    // Steps, an hour wide each, so that a single hour shows too.
    const points = values.flatMap((v, i) => {
      const y = 10 - ((v || 0) / top) * 9.5;
      return [`${i * width},${y}`, `${(i + 1) * width},${y}`];
    });
    if (values.length > 0) shape(svg, "polyline", { points: points.join(" "), class: "spark-line" });
    values.forEach((v, i) => shape(svg, "rect", { x: i * width, y: 0, width, height: 10, class: "spark-hit" }, tipOf(i, v)));
  };
  const answers = hours.map((h) => h.answer_ms_max);
  line($("spark-answer"), answers, (i, v) => `${timeText(hours[i].time)}: ${v == null ? "-" : v + " ms"}`);
  const known = answers.filter((v) => v != null);
  $("spark-answer-text").textContent = t.sparkAnswer(known.length ? Math.max(...known) : null);
  const jobs = hours.map((h, i) => (i === 0 ? 0 : Math.max(0, h.jobs_done - hours[i - 1].jobs_done)));
  line($("spark-jobs"), jobs, (i, v) => `${timeText(hours[i].time)}: ${v}`);
  $("spark-jobs-text").textContent = t.sparkJobs(jobs.reduce((a, b) => a + b, 0));
}

// The recorded roll-ups, and for the hours not rolled up yet (the current one) the same figures
// from their ticks.
function hoursOf(history) {
  const hours = new Map(history.hours.map((h) => [Date.parse(h.time), h]));
  const hourMs = 3600000;
  for (const s of history.samples) {
    const start = Math.floor(Date.parse(s.time) / hourMs) * hourMs;
    if (hours.has(start) && !hours.get(start).fromTicks) continue;
    const h = hours.get(start) || { time: new Date(start).toISOString(), ticks: 0, responding_ticks: 0,
                                     answer_ms_max: null, jobs_done: 0, fromTicks: true };
    h.ticks += 1;
    if (s.state === "responding") h.responding_ticks += 1;
    if (s.answer_ms != null) h.answer_ms_max = Math.max(h.answer_ms_max ?? 0, s.answer_ms);
    h.jobs_done = s.jobs_done;
    hours.set(start, h);
  }
  return [...hours.entries()].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
}

async function loadSparklines(key) {
  const response = await fetch(`api/v1/history?address=${encodeURIComponent(key)}&since=24h`,
                               { headers: headers(), cache: "no-store" });
  const history = response.ok ? await response.json() : [];
  if (openKey !== key) return;
  drawSparklines(history.length ? hoursOf(history[0]) : []);
}

async function loadSession() {
  const response = await fetch("api/v1/session", { headers: headers(), cache: "no-store" });
  const session = response.ok ? await response.json() : { commands: false };
  if (session.commands === canCommand) return;
  canCommand = session.commands;
  $("commands").hidden = !canCommand;
  buildHead();
  render();
}

// Every target is named before anything is sent; the answer, or why there was none, is shown.
function askCommand() {
  const targets = [...checked].filter((key) => clients.has(key));
  if (targets.length === 0) { $("command-status").textContent = t.chooseFirst; return; }
  const command = $("command").value;
  $("confirm-title").textContent = t.confirm(t[command], targets.length);
  $("confirm-param").textContent = t.confirmParam($("param").value);
  const list = $("confirm-list");
  list.replaceChildren();
  for (const key of targets) {
    const item = document.createElement("li");
    const client = clients.get(key);
    item.textContent = client.name ? `${client.name} (${key})` : key;
    list.appendChild(item);
  }
  const dialog = $("confirm");
  dialog.dataset.targets = JSON.stringify(targets);
  dialog.showModal();
  $("confirm-no").focus();
}

async function sendCommand() {
  const dialog = $("confirm");
  const targets = JSON.parse(dialog.dataset.targets || "[]");
  dialog.close();
  const command = $("command").value;
  const status = $("command-status");
  try {
    const response = await fetch("api/v1/commands", {
      method: "POST",
      headers: { ...headers(), "Content-Type": "application/json" },
      body: JSON.stringify({ command, targets, param: $("param").value, confirm: true }),
      cache: "no-store",
    });
    const text = (await response.text()).trim();
    status.textContent = response.status === 202 ? t.sent(t[command], JSON.parse(text).targets)
                                                 : t.failed(response.status, text);
  } catch (error) {
    status.textContent = t.failed("-", String(error));
  }
  $("execute").focus();
}

function openDetails(key) {
  openKey = key;
  renderDetails();
  loadSparklines(key).catch(() => {});
  $("details").hidden = false;
  $("details").focus();
}

function renderDetails() {
  const client = clients.get(openKey);
  const list = $("details-list");
  list.replaceChildren();
  if (!client) return;
  $("details-title").textContent = `${t.details}: ${client.name || keyOf(client)}`;
  const rows = columns.map((c) => [t.columns[c], cellText(client, c)]);
  for (const [field, label] of Object.entries(t.fields)) {
    let value = client[field];
    if (typeof value === "boolean") value = value ? t.yes : t.no;
    rows.push([label, value == null ? "-" : String(value)]);
  }
  for (const [label, value] of rows) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  }
}

function closeDetails() {
  const key = openKey;
  openKey = null;
  $("details").hidden = true;
  const row = $("rows").querySelector(`tr[data-key="${CSS.escape(key || "")}"]`);
  if (row) row.focus();
}

function needToken() {
  $("token-box").hidden = false;
  $("token-open").hidden = true;
  $("connection").textContent = t.needToken;
  $("token").focus();
}

async function loadClients() {
  const response = await fetch("api/v1/clients", { headers: headers(), cache: "no-store" });
  if (response.status === 401) { needToken(); return false; }
  if (!response.ok) throw new Error(String(response.status));
  const list = await response.json();
  clients.clear();
  for (const client of list) clients.set(keyOf(client), client);
  render();
  return true;
}

function applyEvent(event) {
  const key = keyOf(event);
  if (event.event === "dropped") clients.delete(key);
  else {
    const { time, event: kind, previous, reason, ...client } = event;
    clients.set(key, { ...clients.get(key), ...client });
  }
  if (event.event === "joined" || event.event === "dropped")
    $("announce").textContent = `${event.name || key} ${t[event.event]}`;
  render();
}

// The stream is read with fetch, not EventSource, so that the token goes in a header; the
// id of the last event read is sent back on reconnection, and nothing in between is lost.
let following = false;
async function followEvents() {
  following = true;
  for (;;) {
    try {
      const request = { headers: { ...headers(), Accept: "text/event-stream" }, cache: "no-store" };
      if (lastEventId) request.headers["Last-Event-ID"] = lastEventId;
      const response = await fetch("api/v1/events", request);
      if (response.status === 401) { following = false; needToken(); return; }
      if (!response.ok || !response.body) throw new Error(String(response.status));
      $("connection").textContent = t.live;
      if (!lastEventId) await loadClients();
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let id = null;
          let data = "";
          for (const line of block.split("\n")) {
            if (line.startsWith("id: ")) id = line.slice(4);
            else if (line.startsWith("data: ")) data += line.slice(6);
          }
          if (id) lastEventId = id;
          if (data) applyEvent(JSON.parse(data));
        }
      }
    } catch (error) {
      // Reconnected below.
    }
    $("connection").textContent = t.offline;
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

function start() {
  document.title = t.title;
  $("title").textContent = t.title;
  $("overview-title").textContent = t.overview;
  $("filter-label").textContent = t.filter;
  $("caption").textContent = t.caption;
  $("token-label").textContent = t.token;
  $("token-save").textContent = t.save;
  // Where reading needs no token, commanding still does: a token may be given at any time.
  $("token-open").textContent = t.tokenOpen;
  $("token-open").addEventListener("click", () => {
    $("token-box").hidden = false;
    $("token-open").hidden = true;
    $("token").focus();
  });
  $("details-close").textContent = t.close;
  $("commands-title").textContent = t.commands;
  $("command-label").textContent = t.command;
  $("param-label").textContent = t.param;
  $("execute").textContent = t.execute;
  for (const option of $("command").options) option.textContent = t[option.value];
  $("confirm-yes").textContent = t.send;
  $("confirm-no").textContent = t.cancel;
  $("execute").addEventListener("click", askCommand);
  $("confirm-yes").addEventListener("click", () => { sendCommand(); });
  $("confirm-no").addEventListener("click", () => { $("confirm").close(); $("execute").focus(); });
  $("zoom-label").textContent = t.zoom;
  for (const button of $("zoom").querySelectorAll("button")) {
    button.textContent = t.spans[button.dataset.span];
    button.addEventListener("click", () => { span = button.dataset.span; loadHistory().catch(() => {}); });
  }
  buildHead();
  $("filter").addEventListener("input", render);
  $("details-close").addEventListener("click", closeDetails);
  $("details").addEventListener("keydown", (event) => { if (event.key === "Escape") closeDetails(); });
  $("token-save").addEventListener("click", () => {
    token = $("token").value.trim();
    sessionStorage.setItem("tovrin-token", token);
    $("token-box").hidden = true;
    $("token-open").hidden = false;
    loadSession().catch(() => {});
    if (!following) followEvents();
  });
  render();
  // Job counters change without events: the list is taken again now and then.
  setInterval(() => {
    if (!$("token-box").hidden) return;
    loadClients().catch(() => {});
    loadHistory().catch(() => {});
  }, 10000);
  loadHistory().catch(() => {});
  loadSession().catch(() => {});
  followEvents();
}

start();
