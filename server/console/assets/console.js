// The console page's script: refreshes the table and both charts from the
// server's API without a reload, and applies the filter in place. Every text
// from the server goes into the page as text (textContent, option values),
// never as markup; the charts are the server's SVG documents, parsed as XML
// and moved into the page.
'use strict';

(function () {
  const form = document.getElementById('filter');
  if (!form) return;  // the login page loads this script too
  const status = document.getElementById('status');
  const refreshSeconds = Number(document.body.dataset.refresh) || 10;

  // The filter as query text, leaving out empty fields.
  function queryText() {
    const params = new URLSearchParams();
    for (const [name, value] of new FormData(form)) {
      if (value !== '') params.append(name, value);
    }
    return params.toString();
  }

  function withQuery(path, query) {
    return query === '' ? path : path + '?' + query;
  }

  function cell(row, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
  }

  function seconds(ms) {
    return String(Math.round(ms) / 1000);
  }

  function number(value) {
    return String(Number(value.toPrecision(6)));
  }

  function showTable(summary) {
    const body = document.querySelector('#summary tbody');
    const rows = [];
    for (const r of summary.rows) {
      const tr = document.createElement('tr');
      cell(tr, r.place, 'place');
      cell(tr, r.content, 'content');
      cell(tr, String(r.count), 'n');
      cell(tr, seconds(r.totalDisplayMs), 'n');
      cell(tr, seconds(Math.trunc(r.averageDisplayMs)), 'n');
      cell(tr, number(r.averageFraction), 'n');
      cell(tr, number(r.averageSizeRatio), 'n');
      cell(tr, String(r.leftOut), 'n');
      cell(tr, r.firstReceived, 'time');
      cell(tr, r.lastReceived, 'time');
      rows.push(tr);
    }
    body.replaceChildren(...rows);
    document.getElementById('total-count').textContent = String(summary.totals.count);
    document.getElementById('total-time').textContent = seconds(summary.totals.totalDisplayMs);
    document.getElementById('truncated').textContent = summary.truncated
      ? 'more rows than shown: narrow the range or choose a place' : '';
  }

  function showPlaces(summary) {
    const select = document.getElementById('place');
    const chosen = select.value;
    const options = [new Option('every place', '')];
    const places = summary.places.slice();
    if (chosen !== '' && !places.includes(chosen)) places.push(chosen);
    for (const place of places) {
      options.push(new Option(place, place, false, place === chosen));
    }
    select.replaceChildren(...options);
    select.value = chosen;
  }

  async function fetchOk(url) {
    const response = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) {
      let message = response.status + ' ' + response.statusText;
      try {
        message = (await response.json()).error || message;
      } catch (e) {
        // not JSON: the status says enough
      }
      throw new Error(message);
    }
    return response;
  }

  async function showChart(boxId, url) {
    const text = await (await fetchOk(url)).text();
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('a chart did not parse');
    document.getElementById(boxId).replaceChildren(document.importNode(doc.documentElement, true));
  }

  let running = false;
  async function refresh() {
    if (running) return;
    running = true;
    const query = queryText();
    try {
      const summary = await (await fetchOk(withQuery('/api/v1/summary', query))).json();
      showTable(summary);
      showPlaces(summary);
      await showChart('places-box', withQuery('/charts/places.svg', query));
      await showChart('time-box', withQuery('/charts/time.svg', query));
      const day = summary.to && summary.from &&
        (Date.parse(summary.to) - Date.parse(summary.from)) > 7 * 86400000;
      document.getElementById('time-title').textContent =
        day ? 'Display time per day' : 'Display time per hour';
      document.getElementById('csv-link').href =
        withQuery('/api/v1/entries', query === '' ? 'format=csv' : query + '&format=csv');
      document.getElementById('entries-link').href = withQuery('/api/v1/entries', query);
      document.getElementById('summary-link').href = withQuery('/api/v1/summary', query);
      status.textContent = summary.from + ' to ' + summary.to + ' · updated ' +
        new Date().toISOString().substring(11, 19) + ' UTC';
      status.className = '';
      history.replaceState(null, '', withQuery('/', query));
    } catch (e) {
      status.textContent = 'not updated: ' + e.message;
      status.className = 'error';
    } finally {
      running = false;
    }
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    refresh();
  });
  document.getElementById('place').addEventListener('change', refresh);
  document.getElementById('last-day').addEventListener('click', (event) => {
    event.preventDefault();
    document.getElementById('from').value = '';
    document.getElementById('to').value = '';
    refresh();
  });
  window.setInterval(refresh, refreshSeconds * 1000);
})();
