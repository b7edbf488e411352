#!/usr/bin/env python3
"""Withdraws a banner's items from a zone through the console, as an operator
does in a browser: signs in with the token, loads the zone page, and sends
the item's own form with "Withdraw" for each item of ZONE that shows CONTENT
(scripts/cluster.sh --campaign).

  withdraw-banner.py CONSOLE_URL TOKEN_FILE ZONE CONTENT

CONSOLE_URL is the console's origin, such as http://127.0.0.1:9980. Prints
one line per item withdrawn; exits 1 when none was found or a change was
refused, 2 on a usage error.
"""
import html.parser
import http.cookiejar
import sys
import urllib.error
import urllib.parse
import urllib.request


class ItemForms(html.parser.HTMLParser):
    """The item forms of a zone page: each one's fields, as the browser
    would send them (hidden and text inputs, the selected banner)."""

    def __init__(self):
        super().__init__()
        self.forms = []
        self._form = None
        self._select = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and a.get("action") == "/campaigns/items":
            self._form = {"id": a.get("id", ""), "fields": {}}
        elif self._form is None:
            return
        elif tag == "input" and a.get("name"):
            self._form["fields"][a["name"]] = a.get("value", "")
        elif tag == "select" and a.get("name"):
            self._select = a["name"]
        elif tag == "option" and self._select and "selected" in a:
            self._form["fields"][self._select] = a.get("value", "")

    def handle_endtag(self, tag):
        if tag == "select":
            self._select = None
        elif tag == "form" and self._form is not None:
            self.forms.append(self._form)
            self._form = None


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    origin, token_file, zone, content = sys.argv[1:]
    with open(token_file, encoding="utf-8") as f:
        token = f.read().strip()
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), NoRedirect())

    def post(path, fields):
        request = urllib.request.Request(
            origin + path, data=urllib.parse.urlencode(fields).encode(),
            headers={"Origin": origin, "Content-Type": "application/x-www-form-urlencoded"})
        try:
            with opener.open(request, timeout=30) as answer:
                return answer.status, answer.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as answer:
            return answer.code, answer.read().decode("utf-8", "replace")

    status, _ = post("/login", {"token": token})
    if status != 303:
        print(f"withdraw-banner: signing in answered {status}", file=sys.stderr)
        return 1
    withdrawn = 0
    # Each change gives the zone a new state, which the next form carries:
    # load the page again after each one.
    while True:
        with opener.open(origin + "/campaigns", timeout=30) as page:
            parser = ItemForms()
            parser.feed(page.read().decode("utf-8", "replace"))
        item = next((f for f in parser.forms if f["fields"].get("zone") == zone and
                     f["fields"].get("content") == content and "index" in f["fields"]), None)
        if item is None:
            break
        fields = dict(item["fields"], action="withdraw")
        status, body = post("/campaigns/items", fields)
        if status != 303:
            print(f"withdraw-banner: withdrawing {item['id']} answered {status}: {body[:200]}",
                  file=sys.stderr)
            return 1
        withdrawn += 1
        print(f"withdrawn: {zone} item {int(fields['index']) + 1} ({content})")
    if withdrawn == 0:
        print(f"withdraw-banner: no item of {zone} shows {content}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
