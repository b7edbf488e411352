#!/usr/bin/python3
"""Times the console's default page in headless Chromium, and its endpoints
over plain HTTP, on a busy store against the same page on an empty one.

  console_page.py EXPECTATIONS.json

The JSON names the backend ("backend"), the repetitions ("repetitions") and
two pages ("busy" and "empty"), each with its "url", a "label" for the table
and the headline's texts ("headline": {element id: text}) that show the
figures have arrived. Each repetition loads both pages back to back, in
alternating order, with the browser's cache off:

- the navigation: from asking for the page to its headline showing the
  expected figures (as WebDriver sees it, so an upper bound), and the
  browser's own times of the whole answer and of the load event;
- the refresh: the page's own refresh (one request for the page, its
  figures replaced in place), from the filter's submit to its status line
  changing, timed inside the page;
- each endpoint over plain HTTP (urllib, one new connection each), for the
  default range and for each of "ranges" ([{"name", "query"}], optional:
  query texts such as "from=2027-01-01&to=2027-01-07").

Prints one Markdown table: the median and range of each figure, and the
busy page's over the empty one's, paired per repetition, then "passed";
exits non-zero with a message when a page shows other figures or an answer
fails.
"""
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server",
                                "console", "browser"))
from check_console import Failure, check, headline_shown, run_checks  # noqa: E402
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PATIENCE_S = 30
ENDPOINTS = ("/api/v1/summary", "/api/v1/buckets", "/charts/places.svg", "/")

# Resolves with the time from the filter's submit to the first change of the
# status line (the refresh writes it once, when it has replaced the figures
# or failed), and the line.
REFRESH_SCRIPT = """
const done = arguments[arguments.length - 1];
const status = document.getElementById('status');
const started = performance.now();
const observer = new MutationObserver(() => {
  observer.disconnect();
  done([performance.now() - started, status.textContent]);
});
observer.observe(status, {childList: true, characterData: true, subtree: true});
document.getElementById('filter').requestSubmit();
"""

NAVIGATION_SCRIPT = """
const n = performance.getEntriesByType('navigation')[0];
return [n.responseEnd - n.startTime, n.loadEventEnd - n.startTime];
"""


def load(driver, page):
    """Navigation, answer and load event times of `page`, in ms."""
    driver.get("about:blank")
    started = time.monotonic()
    driver.get(page["url"])
    try:
        WebDriverWait(driver, PATIENCE_S, poll_frequency=0.005).until(
            lambda d: headline_shown(d, page))
    except TimeoutException:
        raise Failure("the %s page did not show %r" % (page["label"], page["headline"]))
    shown_ms = (time.monotonic() - started) * 1000
    answer_ms, load_ms = driver.execute_script(NAVIGATION_SCRIPT)
    return {"shown": shown_ms, "answer": answer_ms, "load": load_ms}


def refresh(driver, page):
    """The page's own refresh, in ms."""
    ms, status = driver.execute_async_script(REFRESH_SCRIPT)
    check("updated" in status and "not updated" not in status,
          "the %s page's refresh failed: %s" % (page["label"], status))
    check(headline_shown(driver, page), "the refreshed %s page lost its figures" % page["label"])
    return ms


def ranges(expect):
    return [{"name": "default", "query": ""}] + expect.get("ranges", [])


def endpoint_urls(base, expect):
    """(figure, address) of every endpoint for every range."""
    for r in ranges(expect):
        for path in ENDPOINTS:
            yield ("GET %s (%s)" % (path, r["name"]),
                   base + path + ("?" + r["query"] if r["query"] else ""))


def endpoint_ms(url):
    started = time.monotonic()
    with urllib.request.urlopen(url, timeout=PATIENCE_S) as answer:
        answer.read()
        check(answer.status == 200, "%s answered %d" % (url, answer.status))
    return (time.monotonic() - started) * 1000


def measure(driver, expect):
    """Per page, per figure, the values of every repetition (in order)."""
    pages = ("busy", "empty")
    figures = {name: {} for name in pages}
    for r in range(expect["repetitions"]):
        for name in (pages if r % 2 == 0 else pages[::-1]):
            page = expect[name]
            values = load(driver, page)
            values["refresh"] = refresh(driver, page)
            base = page["url"].rstrip("/")
            for key, url in endpoint_urls(base, expect):
                values[key] = endpoint_ms(url)
            for figure, value in values.items():
                figures[name].setdefault(figure, []).append(value)
    return figures


def spread(values, digits=0):
    return "%.*f (%.*f–%.*f)" % (digits, statistics.median(values), digits, min(values), digits,
                                  max(values))


FIGURES = [("shown", "navigation to headline shown"), ("answer", "page answered (browser)"),
           ("load", "load event (browser)"), ("refresh", "refresh (in the page)")]


def report(expect, figures):
    backend = expect["backend"]
    busy, empty = figures["busy"], figures["empty"]
    print("| backend | figure | %s, ms | %s, ms | busy / empty, paired |" %
          (expect["busy"]["label"], expect["empty"]["label"]))
    print("|---|---|---|---|---|")
    for key, name in FIGURES + [(key, key) for key, _ in endpoint_urls("", expect)]:
        ratios = [b / e for b, e in zip(busy[key], empty[key]) if e > 0]
        print("| %s | %s | %s | %s | %s |" % (backend, name, spread(busy[key], 1 if max(
            busy[key]) < 10 else 0), spread(empty[key], 1), spread(ratios, 2) if ratios else "—"))
    shown = statistics.median(busy["shown"])
    print("\n%s: the default page of %s showed its headline in %.0f ms (median of %d), %s 1 s;"
          " its refresh took %.0f ms.\n" %
          (backend, expect["busy"]["label"], shown, len(busy["shown"]),
           "under" if max(busy["shown"]) < 1000 else "NOT always under",
           statistics.median(busy["refresh"])))
    sys.stdout.flush()


def run_bench(expect, driver):
    driver.set_script_timeout(PATIENCE_S)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    # One unmeasured load of each: Chromium's first navigation starts its
    # renderer.
    load(driver, expect["busy"])
    load(driver, expect["empty"])
    report(expect, measure(driver, expect))


if __name__ == "__main__":
    sys.exit(run_checks(run_bench))
