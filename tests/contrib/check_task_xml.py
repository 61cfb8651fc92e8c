"""Checks the Task Scheduler definition against the rules of Microsoft's task
schema (version 1.2) that an import enforces, and against what qel-sync
needs of it: started at the logon of one named user (a trigger for any
user's logon needs administrator rights to register), run as that same
user with least privilege, hidden, without the default 72-hour time limit,
restarted within the schema's limits when it fails to start, running
`qel-sync.exe watch -C <dir>`.

Well-formedness alone would pass a file that registration refuses: the
schema bounds RestartOnFailure's Count (unsignedByte, at least 1) and
Interval (PT1M to P31D), fixes the order of a trigger's children, and
names the values of each enumeration. Those rules are checked here."""

import re
import sys
import xml.dom.minidom

NS = "http://schemas.microsoft.com/windows/2004/02/mit/task"

DURATION = re.compile(
    r"^P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?"
    r"(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$")

# The children each element of the schema allows, in the order it fixes
# (None: any order, as xs:all).
SEQUENCES = {
    "LogonTrigger": ["Enabled", "StartBoundary", "EndBoundary", "Repetition",
                     "ExecutionTimeLimit", "UserId", "Delay"],
}
ALLOWED = {
    "Task": {"RegistrationInfo", "Triggers", "Settings", "Data", "Principals", "Actions"},
    "Settings": {
        "AllowStartOnDemand", "RestartOnFailure", "MultipleInstancesPolicy",
        "DisallowStartIfOnBatteries", "StopIfGoingOnBatteries", "AllowHardTerminate",
        "StartWhenAvailable", "NetworkProfileName", "RunOnlyIfNetworkAvailable",
        "WakeToRun", "Enabled", "Hidden", "DeleteExpiredTaskAfter", "IdleSettings",
        "NetworkSettings", "ExecutionTimeLimit", "Priority", "RunOnlyIfIdle",
        "UseUnifiedSchedulingEngine", "DisallowStartOnRemoteAppSession"},
    "Principal": {"UserId", "LogonType", "GroupId", "DisplayName", "RunLevel",
                  "ProcessTokenSidType", "RequiredPrivileges"},
    "RestartOnFailure": {"Interval", "Count"},
    "Exec": {"Command", "Arguments", "WorkingDirectory"},
}
ENUMERATIONS = {
    "MultipleInstancesPolicy": {"Parallel", "Queue", "IgnoreNew", "StopExisting"},
    "LogonType": {"S4U", "Password", "InteractiveToken", "InteractiveTokenOrPassword"},
    "RunLevel": {"LeastPrivilege", "HighestAvailable"},
}
BOOLEANS = {"Enabled", "Hidden", "AllowStartOnDemand", "DisallowStartIfOnBatteries",
            "StopIfGoingOnBatteries", "StartWhenAvailable", "RunOnlyIfNetworkAvailable",
            "StopOnIdleEnd", "RestartOnIdle", "WakeToRun", "RunOnlyIfIdle",
            "AllowHardTerminate"}
DURATIONS = {"Delay", "ExecutionTimeLimit", "Interval", "DeleteExpiredTaskAfter"}


def fail(message):
    sys.exit(message)


def elements(node):
    return [c for c in node.childNodes if c.nodeType == c.ELEMENT_NODE]


def value(node):
    return "".join(n.data for n in node.childNodes if n.nodeType == n.TEXT_NODE).strip()


def one(document, name):
    nodes = document.getElementsByTagNameNS(NS, name)
    if len(nodes) != 1:
        fail(f"expected one <{name}>, found {len(nodes)}")
    return nodes[0]


def seconds(duration):
    """The length of an xs:duration, months as 30 days and years as 365."""
    match = DURATION.match(duration)
    if not match or duration in ("P", "PT") or duration.endswith("T"):
        fail(f"{duration!r} is no xs:duration")
    years, months, days, hours, minutes, secs = (float(g) if g else 0.0 for g in match.groups())
    return ((((years * 365 + months * 30 + days) * 24 + hours) * 60 + minutes) * 60 + secs)


def check_schema_rules(document):
    for node in document.getElementsByTagName("*"):
        if node.namespaceURI != NS:
            fail(f"<{node.tagName}> is outside the task namespace")
        name = node.localName
        children = [c.localName for c in elements(node)]
        if name in ALLOWED:
            unknown = set(children) - ALLOWED[name]
            if unknown:
                fail(f"<{name}> holds elements the schema does not allow: {sorted(unknown)}")
        if name in SEQUENCES:
            order = SEQUENCES[name]
            positions = [order.index(c) if c in order else -1 for c in children]
            if -1 in positions or positions != sorted(positions) or len(set(children)) != len(children):
                fail(f"<{name}> children {children} are not in the schema's order {order}")
        if not elements(node):
            text = value(node)
            if name in BOOLEANS and text not in ("true", "false"):
                fail(f"<{name}> is {text!r}, not true or false")
            if name in ENUMERATIONS and text not in ENUMERATIONS[name]:
                fail(f"<{name}> is {text!r}, not one of {sorted(ENUMERATIONS[name])}")
            if name in DURATIONS:
                seconds(text)
            if name == "UserId" and not text:
                fail("an empty <UserId>")

    restart = one(document, "RestartOnFailure")
    names = [c.localName for c in elements(restart)]
    if sorted(names) != ["Count", "Interval"]:
        fail(f"<RestartOnFailure> needs one <Interval> and one <Count>, has {names}")
    count = value(one(document, "Count"))
    if not count.isdigit() or not 1 <= int(count) <= 255:
        fail(f"<RestartOnFailure><Count> is {count!r}; the schema allows 1 to 255")
    interval = seconds(value(one(document, "Interval")))
    if not 60 <= interval <= 31 * 24 * 3600:
        fail(f"<RestartOnFailure><Interval> lasts {interval:g} s; the schema allows PT1M to P31D")

    actions = one(document, "Actions")
    principal_ids = {p.getAttribute("id") for p in document.getElementsByTagNameNS(NS, "Principal")}
    if actions.getAttribute("Context") not in principal_ids:
        fail(f"<Actions Context={actions.getAttribute('Context')!r}> names no <Principal id>")
    if not value(one(document, "Command")):
        fail("<Exec> has an empty <Command>")


def check_what_qel_sync_needs(document):
    trigger = one(document, "LogonTrigger")
    trigger_users = [value(c) for c in elements(trigger) if c.localName == "UserId"]
    if len(trigger_users) != 1:
        fail("the <LogonTrigger> names no <UserId>: a trigger for any user's logon needs "
             "administrator rights to register")
    principal = one(document, "Principal")
    principal_users = [value(c) for c in elements(principal) if c.localName == "UserId"]
    if principal_users != trigger_users:
        fail(f"the task runs as {principal_users}, not as the user whose logon starts it "
             f"({trigger_users})")
    expected = {
        "Hidden": "true",
        "ExecutionTimeLimit": "PT0S",
        "LogonType": "InteractiveToken",
        "RunLevel": "LeastPrivilege",
        "MultipleInstancesPolicy": "IgnoreNew",
    }
    for name, wanted in expected.items():
        if value(one(document, name)) != wanted:
            fail(f"<{name}> is {value(one(document, name))!r}, not {wanted!r}")
    if not value(one(document, "Command")).endswith("\\qel-sync.exe"):
        fail("the action does not run qel-sync.exe")
    if not value(one(document, "Arguments")).startswith("watch -C "):
        fail("the action does not run `watch -C <dir>`")


def check(document):
    root = document.documentElement
    if root.namespaceURI != NS or root.localName != "Task":
        fail("the root is not a <Task> in the task namespace")
    if root.getAttribute("version") not in ("1.2", "1.3", "1.4"):
        fail(f"<Task version={root.getAttribute('version')!r}>: expected 1.2 to 1.4")
    check_schema_rules(document)
    check_what_qel_sync_needs(document)


# Each change breaks one rule; the check must refuse every one of them, so
# that a rule that has stopped working is noticed.
BROKEN = [
    ("<Count>3</Count>", "<Count>999</Count>"),
    ("<Count>3</Count>", "<Count>0</Count>"),
    ("<Interval>PT1M</Interval>", "<Interval>PT30S</Interval>"),
    ("<Interval>PT1M</Interval>", "<Interval>P32D</Interval>"),
    ("<Interval>PT1M</Interval>", ""),
    ("<Delay>PT30S</Delay>", "<Delay>30 seconds</Delay>"),
    ("<Hidden>true</Hidden>", "<Hidden>yes</Hidden>"),
    ("<MultipleInstancesPolicy>IgnoreNew<", "<MultipleInstancesPolicy>Ignore<"),
    ("<Settings>", "<Settings><RestartCount>3</RestartCount>"),
    ("<Actions Context=\"Author\">", "<Actions Context=\"Someone\">"),
]


def self_test(text):
    for old, new in BROKEN:
        if old not in text:
            fail(f"self-test: {old!r} is not in the file")
        try:
            check(xml.dom.minidom.parseString(text.replace(old, new, 1)))
        except SystemExit:
            continue
        fail(f"the check passes the file with {old!r} changed to {new!r}")
    # Without the trigger's user, and with it after the delay.
    trigger_user = re.search(r"\n *<UserId>[^<]*</UserId>(?=\s*(<!--[^>]*-->\s*)?<Delay>)", text)
    if not trigger_user:
        fail("self-test: no <UserId> before the trigger's <Delay>")
    without = text[:trigger_user.start()] + text[trigger_user.end():]
    moved = without.replace("</LogonTrigger>", trigger_user.group(0).strip() + "</LogonTrigger>")
    for broken in (without, moved):
        try:
            check(xml.dom.minidom.parseString(broken))
        except SystemExit:
            continue
        fail("the check passes a logon trigger without its user before the delay")


def main(args):
    path = args[-1]
    check(xml.dom.minidom.parse(path))
    if args[0] == "--self-test":
        with open(path, encoding="utf-8") as file:
            self_test(file.read())


if __name__ == "__main__":
    main(sys.argv[1:])
