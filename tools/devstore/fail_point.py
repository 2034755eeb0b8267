"""The `failCommand` fail point of the development store.

Holds the one fail point that `configureFailPoint` sets, as a mongod started
with test commands has it, and decides for each incoming command whether it
fails, and how, and whether it is first held (`blockConnection` with
`blockTimeMS`). The caller serialises access (the store lock).
"""

from collections import OrderedDict

DEFAULT_ERRMSG = "Failing command via 'failCommand' failpoint"


class FailPointError(Exception):
    """A `configureFailPoint` command that cannot be applied."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class FailCommand:
    """State of the `failCommand` fail point."""

    def __init__(self):
        self._remaining = 0  # None: always on; 0: off; N: N more times.
        self._data = {}
        self._entered = 0

    @property
    def entered(self):
        """How many commands the current setting has matched."""
        return self._entered

    def configure(self, command):
        """Apply a `configureFailPoint` command; answers the reply fields."""
        name = command.get("configureFailPoint")
        if name != "failCommand":
            raise FailPointError(
                2, "Cannot find a fail point named %r; only 'failCommand' "
                "is supported" % (name,))
        mode = command.get("mode")
        data = command.get("data") or {}
        if not isinstance(data, dict):
            raise FailPointError(14, "'data' must be a document")
        if mode == "alwaysOn":
            remaining = None
        elif mode == "off":
            remaining = 0
        elif isinstance(mode, dict) and "times" in mode:
            times = mode["times"]
            if not isinstance(times, int) or isinstance(times, bool) or times < 0:
                raise FailPointError(2, "'times' must be a non-negative integer")
            remaining = int(times)
        else:
            raise FailPointError(
                2, "mode must be 'alwaysOn', 'off' or {times: N}")
        if mode != "off" and data.get("blockConnection"):
            block_ms = data.get("blockTimeMS")
            if not isinstance(block_ms, int) or isinstance(block_ms, bool) \
                    or block_ms < 0:
                raise FailPointError(
                    2, "'blockTimeMS' must be a non-negative integer when "
                    "'blockConnection' is set")
        names = data.get("failCommands", [])
        if mode != "off" and (not isinstance(names, list) or not all(
                isinstance(n, str) for n in names)):
            raise FailPointError(2, "'failCommands' must be a list of names")
        previous = self._entered
        self._remaining = remaining
        self._data = dict(data) if mode != "off" else {}
        self._entered = 0
        return OrderedDict([("count", previous)])

    def check(self, command_name, collection):
        """Answer None, or the fault for this command: ("close", None),
        ("error", reply document), or ("block", milliseconds, then), where
        `then` is None (run the command after the wait) or one of the other
        two. Counts the command against `times`."""
        if self._remaining == 0 or not self._data:
            return None
        if command_name not in self._data.get("failCommands", []):
            return None
        target = self._data.get("collection")
        if target is not None and target != collection:
            return None
        if self._remaining is not None:
            self._remaining -= 1
        self._entered += 1
        outcome = self._outcome()
        if self._data.get("blockConnection"):
            return ("block", int(self._data["blockTimeMS"]), outcome)
        return outcome

    def _outcome(self):
        """What a matching command answers: None (run it), a close or an
        error reply."""
        if self._data.get("closeConnection"):
            return ("close", None)
        if "errorCode" not in self._data:
            return None
        reply = OrderedDict([
            ("ok", 0.0),
            ("errmsg", self._data.get("errmsg", DEFAULT_ERRMSG)),
            ("code", int(self._data["errorCode"])),
        ])
        if "codeName" in self._data:
            reply["codeName"] = self._data["codeName"]
        if "errorLabels" in self._data:
            reply["errorLabels"] = list(self._data["errorLabels"])
        return ("error", reply)
