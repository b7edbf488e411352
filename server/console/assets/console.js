// The console page's script: refreshes the figures without a reload and
// applies the filter in place. Each refresh is one request for the page
// itself, drawn by the server; its <main> (headline, charts, tables), its
// range and the filter's places replace the shown ones. The fetched page is
// parsed as an inert document (DOMParser runs no script) and its nodes are
// moved in as they are, so every client text stays text.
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

  async function fetchOk(url) {
    const response = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) {
      let message = response.status + ' ' + response.statusText;
      try {
        const doc = new DOMParser().parseFromString(await response.text(), 'text/html');
        const error = doc.querySelector('.error');
        if (error) message = error.textContent;
      } catch (e) {
        // no page: the status says enough
      }
      throw new Error(message);
    }
    return response;
  }

  // The filter's places from the fetched page, keeping the chosen one.
  function showPlaces(doc) {
    const select = document.getElementById('place');
    const chosen = select.value;
    const options = [];
    let listed = false;
    for (const option of doc.querySelectorAll('#place option')) {
      options.push(new Option(option.textContent, option.value, false, option.value === chosen));
      listed = listed || option.value === chosen;
    }
    if (!listed) options.push(new Option(chosen, chosen, false, true));
    select.replaceChildren(...options);
    select.value = chosen;
  }

  // Time charts wider than their box start scrolled to the latest bars.
  function showLatest() {
    for (const box of document.querySelectorAll('.chart-box')) {
      if (box.querySelector('svg[data-bucket]')) box.scrollLeft = box.scrollWidth;
    }
  }

  let running = false;
  async function refresh() {
    if (running) return;
    running = true;
    const query = queryText();
    try {
      const text = await (await fetchOk(withQuery('/', query))).text();
      const doc = new DOMParser().parseFromString(text, 'text/html');
      const figures = doc.getElementById('figures');
      if (!figures) throw new Error('the page came without its figures');
      document.getElementById('figures').replaceWith(document.adoptNode(figures));
      showPlaces(doc);
      showLatest();
      document.getElementById('csv-link').href =
        withQuery('/api/v1/entries', query === '' ? 'format=csv' : query + '&format=csv');
      document.getElementById('entries-link').href = withQuery('/api/v1/entries', query);
      document.getElementById('summary-link').href = withQuery('/api/v1/summary', query);
      const range = doc.getElementById('status');
      status.textContent = (range ? range.textContent : '') + ' · updated ' +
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
  showLatest();
  window.setInterval(refresh, refreshSeconds * 1000);
})();
