#!/usr/bin/python3
"""Signs in to the console in headless Chromium through WebDriver, then, as
an operator would, uploads a banner on the banners page, adds an item that
shows it to a new zone on the zones page, and reads the change log: each
step through the pages' own forms, each answered with the page that shows
the new state, and nothing asked of any address but the console's.

  check_campaigns.py EXPECTATIONS.json

The JSON names the console ("url", its root), the access token ("token"),
the banner file to upload ("file") and the name it is stored under
("banner"), the zone and place of the new item ("zone", "place"), and the
client address the change log names ("address"), and optionally where to
save a screenshot of the zones page ("screenshot"). Exits non-zero with a
message on the first failure.
"""
import os
import sys
from urllib.parse import urlsplit

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_console import check, requests_elsewhere, run_checks  # noqa: E402

PATIENCE_S = 30


def submit(driver, form_id, wait):
    """Submits the form and waits for the page that the answer leads to."""
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.CSS_SELECTOR, "#%s button[type=submit]" % form_id).click()
    wait.until(lambda d: d.find_element(By.TAG_NAME, "html") != old)


def no_error(driver, step):
    errors = driver.find_elements(By.CSS_SELECTOR, ".error")
    check(not errors, "%s: the console answered %r" % (step, [e.text for e in errors]))


def run(expect, driver):
    root = expect["url"].rstrip("/")
    origin = "{0.scheme}://{0.netloc}".format(urlsplit(root))
    wait = WebDriverWait(driver, PATIENCE_S)

    # The pages ask for the sign-in first.
    driver.get(root + "/campaigns")
    check(urlsplit(driver.current_url).path == "/login",
          "the campaign pages did not ask to sign in: " + driver.current_url)
    driver.find_element(By.ID, "token").send_keys(expect["token"])
    submit(driver, "login", wait)
    no_error(driver, "sign-in")
    check(urlsplit(driver.current_url).path == "/", "the sign-in led to " + driver.current_url)

    # A banner through the upload form.
    driver.get(root + "/campaigns/banners")
    check(driver.find_elements(By.ID, "no-banners"), "the banners page lists banners already")
    driver.find_element(By.ID, "file").send_keys(expect["file"])
    driver.find_element(By.CSS_SELECTOR, "#upload input[name=content]").send_keys(expect["banner"])
    submit(driver, "upload", wait)
    no_error(driver, "upload")
    check(urlsplit(driver.current_url).path == "/campaigns/banners",
          "the upload led to " + driver.current_url)
    names = [td.text for td in driver.find_elements(By.CSS_SELECTOR, "#banners tbody td:first-child")]
    check(names == [expect["banner"]], "the banners page lists %r after the upload" % names)

    # An item that shows it, in a new zone.
    driver.get(root + "/campaigns")
    check(driver.find_elements(By.ID, "no-zones"), "the zones page lists zones already")
    form = driver.find_element(By.ID, "add-new")
    form.find_element(By.NAME, "zone").send_keys(expect["zone"])
    form.find_element(By.NAME, "place").send_keys(expect["place"])
    Select(form.find_element(By.NAME, "content")).select_by_visible_text(expect["banner"])
    submit(driver, "add-new", wait)
    no_error(driver, "add an item")
    section = driver.find_elements(By.ID, "zone-" + expect["zone"])
    check(section, "the zones page shows no zone %s after the change" % expect["zone"])
    places = [i.get_attribute("value") for i in
              section[0].find_elements(By.CSS_SELECTOR, "form.item input[name=place]")]
    check(places[:1] == [expect["place"]], "the zone shows the places %r" % places)
    check(not driver.find_elements(By.TAG_NAME, "script"), "a script on the campaign pages")
    if expect.get("screenshot"):
        driver.save_screenshot(expect["screenshot"])
        print("screenshot of the zones page: " + expect["screenshot"])

    # The change log names both changes, the session and the address.
    driver.get(root + "/campaigns/log")
    rows = driver.execute_script(
        "return Array.from(document.querySelectorAll('#changes tbody tr'), tr =>"
        " Array.from(tr.cells).map(td => td.innerText));")
    check(len(rows) == 2, "the change log has %d rows: %r" % (len(rows), rows))
    check(rows[0][3] == "zone set " + expect["zone"] and
          rows[1][3] == "banner added " + expect["banner"], "the change log shows %r" % rows)
    check(all(expect["address"] in row[2] for row in rows),
          "the change log does not name %s: %r" % (expect["address"], rows))

    elsewhere = requests_elsewhere(driver, origin)
    check(not elsewhere, "requests left the console's address: %r" % elsewhere)
    problems = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(not problems, "the browser reported: %r" % problems)


if __name__ == "__main__":
    sys.exit(run_checks(run))
