// The roster, read-only: the table from /api/v1/clients, kept current by the event stream
// /api/v1/events. Everything shown from a client is outside text: it goes in as text nodes only.
"use strict";

const texts = {
  zh: {
    title: "Tovrin 集群", overview: "集群概览", filter: "筛选", caption: "客户端（点击标题排序，回车打开详情）",
    token: "访问令牌", save: "使用", close: "关闭", details: "客户端详情",
    counts: (n, r, c) => `${n} 个客户端，${r} 个响应，${c} 个核心`,
    chart: (r, n) => `${r} 个响应，${n} 个未响应`,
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
    token: "Access token", save: "Use", close: "Close", details: "Client details",
    counts: (n, r, c) => `${n} clients, ${r} responding, ${c} cores`,
    chart: (r, n) => `${r} responding, ${n} not responding`,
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
  for (const th of $("head").children)
    th.setAttribute("aria-sort", th.dataset.column === sortKey ? (sortDescending ? "descending" : "ascending") : "none");
  const body = $("rows");
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  const fragment = document.createDocumentFragment();
  for (const client of visibleClients()) {
    const tr = document.createElement("tr");
    tr.className = client.state;
    tr.tabIndex = 0;
    tr.dataset.key = keyOf(client);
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

function openDetails(key) {
  openKey = key;
  renderDetails();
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
async function followEvents() {
  for (;;) {
    try {
      const request = { headers: { ...headers(), Accept: "text/event-stream" }, cache: "no-store" };
      if (lastEventId) request.headers["Last-Event-ID"] = lastEventId;
      const response = await fetch("api/v1/events", request);
      if (response.status === 401) { needToken(); return; }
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
  $("details-close").textContent = t.close;
  buildHead();
  $("filter").addEventListener("input", render);
  $("details-close").addEventListener("click", closeDetails);
  $("details").addEventListener("keydown", (event) => { if (event.key === "Escape") closeDetails(); });
  $("token-save").addEventListener("click", () => {
    token = $("token").value.trim();
    sessionStorage.setItem("tovrin-token", token);
    $("token-box").hidden = true;
    followEvents();
  });
  render();
  // Job counters change without events: the list is taken again now and then.
  setInterval(() => { if ($("token-box").hidden) loadClients().catch(() => {}); }, 10000);
  followEvents();
}

start();
