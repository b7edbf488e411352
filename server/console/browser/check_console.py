#!/usr/bin/python3
"""Loads the console page in headless Chromium through WebDriver and checks
what an operator sees: the headline figures, the client texts shown as
written and inert, one bar per place in order of display time, the filter
narrowing the table without a reload, and no request to any address but the
console's own. Then, at each screen size asked for, that the headline is
there, no text is smaller than 12 px and the page does not scroll sideways,
and saves a screenshot of the whole page.

  check_console.py EXPECTATIONS.json

The JSON names the page ("url"), the recorded entries ("rows": [{"place",
"content", "count"}]), the place to filter by ("filter_place"), the places
in the order of their bars ("places_by_value"), the headline's texts
("headline": {element id: text}) and the screens ("screens": [{"width",
"height", "mobile", "screenshot", "tables_fit": whether every table must fit
without scrolling in its box}]). Prints the measured load times; exits
non-zero with a message on the first failure.

With "busy": true the JSON names only the page and the headline's texts: the
page, on a store of many entries, shows its headline within the console's
query budget (a query past it makes the page an error) and refreshes with
the same figures; the times of the load and of the refresh are printed.
"""
import base64
import json
import os
import shutil
import sys
import tempfile
import time
import traceback
from urllib.parse import urlsplit

from selenium import webdriver
from selenium.common.exceptions import (NoAlertPresentException, StaleElementReferenceException,
                                        TimeoutException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PATIENCE_S = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,1500",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    # Chromium's sandbox refuses to run as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(executable_path=CHROMEDRIVER, log_path=os.devnull)
    return webdriver.Chrome(service=service, options=options)


def table_rows(driver):
    """The place, content and count of each row, read at one moment: each
    refresh replaces the table."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#summary tbody tr'), tr =>"
        " Array.from(tr.cells).slice(0, 3).map(td => td.innerText));")


def requests_elsewhere(driver, origin):
    """What the page asked of any address but `origin`, and every network
    request (http, https, ws, wss) the browser made to another address; the
    browser's own chrome:// pages before the page loads are neither."""
    elsewhere = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") != "Network.requestWillBeSent":
            continue
        params = message["params"]
        url = params["request"]["url"]
        from_page = params.get("documentURL", "").startswith(origin + "/")
        network = urlsplit(url).scheme in ("http", "https", "ws", "wss")
        if (from_page or network) and not url.startswith(origin + "/"):
            elsewhere.append(url)
    return elsewhere


# Every piece of text shown, with its size on the screen: an SVG's text is
# scaled with its drawing. Tooltips (<title>) and closed list options are not
# shown.
SMALL_TEXTS_SCRIPT = """
const small = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const node = walker.currentNode;
  const element = node.parentElement;
  if (!node.textContent.trim() || element.closest('title, option, script, style')) continue;
  if (element.getClientRects().length === 0) continue;
  let size = parseFloat(getComputedStyle(element).fontSize);
  const svg = element.closest('svg');
  if (svg) size *= svg.getScreenCTM().a;
  if (size < 11.99) small.push(node.textContent.trim().substring(0, 40) + ': ' + size.toFixed(1));
}
return small;
"""


def check_screen(driver, expect, screen):
    """The page at one screen size: headline, text sizes, no sideways
    scroll; saves the screenshot."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": screen["width"], "height": screen["height"], "deviceScaleFactor": 1,
        "mobile": screen["mobile"]})
    driver.get(expect["url"])
    WebDriverWait(driver, PATIENCE_S).until(
        lambda d: len(table_rows(d)) == len(expect["rows"]))
    where = "at %dx%d" % (screen["width"], screen["height"])
    for element_id, text in expect["headline"].items():
        shown = driver.find_element(By.CSS_SELECTOR, "#%s dd" % element_id)
        check(shown.is_displayed() and shown.text == text,
              "%s the headline's %s shows %r, not %r" % (where, element_id, shown.text, text))
    small = driver.execute_script(SMALL_TEXTS_SCRIPT)
    check(not small, "%s text under 12 px: %r" % (where, small))
    widths = driver.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];")
    check(widths[0] <= widths[1], "%s the page scrolls sideways: %d px wide in %d" %
          (where, widths[0], widths[1]))
    if screen.get("tables_fit"):
        cut = driver.execute_script(
            "return Array.from(document.querySelectorAll('.table-box'))"
            ".filter(b => b.scrollWidth > b.clientWidth).map(b => b.firstChild.id);")
        check(not cut, "%s tables wider than their boxes: %r" % (where, cut))
    height = driver.execute_script("return document.documentElement.scrollHeight;")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": screen["width"], "height": height, "scale": 1}})
    with open(screen["screenshot"], "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print("screenshot %s: %s" % (where, screen["screenshot"]))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def no_alert(driver):
    try:
        text = driver.switch_to.alert.text
    except NoAlertPresentException:
        return
    raise Failure("an alert came up: " + text)


def run(expect, driver):
    url = expect["url"]
    origin = "{0.scheme}://{0.netloc}".format(urlsplit(url))
    rows = expect["rows"]
    places = sorted({r["place"] for r in rows})
    # The page replaces its table and charts as figures arrive: an element
    # found just before a replacement is looked for again.
    wait = WebDriverWait(driver, PATIENCE_S, ignored_exceptions=[StaleElementReferenceException])

    started = time.monotonic()
    driver.get(url)
    wait.until(lambda d: len(table_rows(d)) == len(rows))
    shown_s = time.monotonic() - started
    load_ms = driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return n.loadEventEnd - n.startTime;")
    print("page load: %.0f ms (load event), %.0f ms until the table showed" %
          (load_ms, shown_s * 1000))

    # The texts as written, in the table and on the chart.
    shown = table_rows(driver)
    for r in rows:
        check([r["place"], r["content"], str(r["count"])] in shown,
              "the table lacks %r: %r" % (r, shown))
    check(not driver.find_elements(By.TAG_NAME, "img"), "an <img> element is in the page")
    check(not driver.find_elements(By.CSS_SELECTOR, "b, i, u"), "markup from a client text")
    scripts = driver.find_elements(By.TAG_NAME, "script")
    check(len(scripts) == 1 and scripts[0].get_attribute("src") == origin +
          "/static/console.js", "a script other than the console's")
    bars = driver.find_elements(By.CSS_SELECTOR, "#places-chart rect.bar")
    check(len(bars) == len(places), "%d bars for %d places" % (len(bars), len(places)))
    labels = [t.get_attribute("textContent") for t in
              driver.find_elements(By.CSS_SELECTOR, "#places-chart text.label")]
    by_value = expect["places_by_value"]
    check(len(labels) == len(by_value) and
          all(label.startswith(place[:25]) for label, place in zip(labels, by_value)),
          "the chart's places are not in order of display time: %r" % labels)
    for chart in ("impressions-chart", "display-chart"):
        check(driver.find_elements(By.CSS_SELECTOR, "#%s line.axis" % chart) and
              driver.find_elements(By.CSS_SELECTOR, "#%s line.grid" % chart),
              "the %s has no zero line or grid" % chart)
    no_alert(driver)

    # The filter narrows the table in place, without a reload.
    driver.execute_script("window.consoleMark = 'no reload';")
    chosen = expect["filter_place"]
    Select(driver.find_element(By.ID, "place")).select_by_visible_text(chosen)
    narrowed = [r for r in rows if r["place"] == chosen]
    try:
        wait.until(lambda d: sorted(x[0] for x in table_rows(d)) == [chosen] * len(narrowed))
    except TimeoutException:
        raise Failure("the filter did not narrow the table: %r" % table_rows(driver))
    check(driver.execute_script("return window.consoleMark;") == "no reload",
          "the page was reloaded")
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#places-chart rect.bar")) == 1)
    check("place=" in driver.current_url, "the address does not keep the filter")
    no_alert(driver)

    # The page refreshes itself: wait for one refresh after the filter's.
    first = driver.find_element(By.ID, "status").text
    wait.until(lambda d: d.find_element(By.ID, "status").text != first)
    check("updated" in driver.find_element(By.ID, "status").text,
          "the refresh failed: " + driver.find_element(By.ID, "status").text)

    Select(driver.find_element(By.ID, "place")).select_by_visible_text("every place")
    wait.until(lambda d: len(table_rows(d)) == len(rows))

    # Nothing went anywhere but the console, and nothing was refused.
    elsewhere = requests_elsewhere(driver, origin)
    check(not elsewhere, "requests left the console's address: %r" % elsewhere)
    problems = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(not problems, "the browser reported: %r" % problems)

    for screen in expect["screens"]:
        check_screen(driver, expect, screen)


def headline_shown(driver, expect):
    """Whether every headline figure shows its text."""
    return driver.execute_script(
        "const want = arguments[0];"
        "return Object.keys(want).every(id => {"
        "  const dd = document.querySelector('#' + id + ' dd');"
        "  return dd !== null && dd.textContent === want[id]; });", expect["headline"])


def run_busy(expect, driver):
    """The page of a busy store: its load and one refresh, with figures."""
    wait = WebDriverWait(driver, PATIENCE_S, ignored_exceptions=[StaleElementReferenceException])
    started = time.monotonic()
    driver.get(expect["url"])
    try:
        wait.until(lambda d: headline_shown(d, expect))
    except TimeoutException:
        raise Failure("the headline did not show %r: %r" % (
            expect["headline"], driver.find_element(By.TAG_NAME, "body").text[:400]))
    shown_ms = (time.monotonic() - started) * 1000
    load_ms = driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return n.loadEventEnd - n.startTime;")
    first = driver.find_element(By.ID, "status").text
    started = time.monotonic()
    wait.until(lambda d: d.find_element(By.ID, "status").text != first)
    refresh_ms = (time.monotonic() - started) * 1000
    status = driver.find_element(By.ID, "status").text
    check("updated" in status, "the refresh failed: " + status)
    check(headline_shown(driver, expect), "the refreshed headline lost its figures")
    problems = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(not problems, "the browser reported: %r" % problems)
    print("busy page load: %.0f ms (load event), %.0f ms until the headline showed;"
          " the next refresh came %.0f ms later" % (load_ms, shown_ms, refresh_ms))


def run_page(expect, driver):
    """The page's checks, or with "busy" those of a busy store's page."""
    (run_busy if expect.get("busy") else run)(expect, driver)


def run_checks(run):
    """Runs `run(expect, driver)` in a fresh browser on the expectations
    named by the first argument; prints "passed", or the failure and
    returns 1."""
    with open(sys.argv[1], encoding="utf-8") as f:
        expect = json.load(f)
    profile = tempfile.mkdtemp(prefix="quibex-chromium-")
    driver = None
    try:
        driver = start_browser(profile)
        run(expect, driver)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    except Exception:  # WebDriver's own failures, with their traces
        traceback.print_exc(file=sys.stdout)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(run_checks(run_page))
