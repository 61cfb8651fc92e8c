"""Checks the Task Scheduler definition: well-formed XML in the task
namespace, started at logon, hidden, restarted on failure, without the
default 72-hour time limit, running `qel-sync.exe watch -C <dir>`."""

import sys
import xml.dom.minidom

NS = "http://schemas.microsoft.com/windows/2004/02/mit/task"


def text(document, name):
    nodes = document.getElementsByTagNameNS(NS, name)
    if len(nodes) != 1:
        sys.exit(f"expected one <{name}>, found {len(nodes)}")
    return "".join(n.data for n in nodes[0].childNodes if n.nodeType == n.TEXT_NODE).strip()


def main(path):
    document = xml.dom.minidom.parse(path)
    if document.documentElement.namespaceURI != NS or document.documentElement.localName != "Task":
        sys.exit("the root is not a <Task> in the task namespace")
    if not document.getElementsByTagNameNS(NS, "LogonTrigger"):
        sys.exit("no <LogonTrigger>")
    expected = {
        "Hidden": "true",
        "ExecutionTimeLimit": "PT0S",
        "Interval": "PT1M",
        "Count": "999",
        "LogonType": "InteractiveToken",
        "MultipleInstancesPolicy": "IgnoreNew",
    }
    for name, value in expected.items():
        if text(document, name) != value:
            sys.exit(f"<{name}> is {text(document, name)!r}, not {value!r}")
    if not text(document, "Command").endswith("\\qel-sync.exe"):
        sys.exit("the action does not run qel-sync.exe")
    if not text(document, "Arguments").startswith("watch -C "):
        sys.exit("the action does not run `watch -C <dir>`")


if __name__ == "__main__":
    main(sys.argv[1])
