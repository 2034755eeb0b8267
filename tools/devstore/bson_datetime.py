"""The BSON UTC datetime as the store holds it: signed 64-bit milliseconds.

MongoDB keeps any int64 count of milliseconds since the Unix epoch, far
beyond the years 1 to 9999 that Python's `datetime` can hold, so every
decoded BSON datetime becomes a `UtcDatetime` and is written back with the
same count. It is immutable, hashable and ordered by its milliseconds; it
also orders against a `datetime` and equals a naive one (read as UTC) of
the same instant, which is what mongomock makes for `$currentDate`.
"""

import calendar
import datetime

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1

_EPOCH = datetime.datetime(1970, 1, 1)


def datetime_to_millis(value):
    """Milliseconds since the epoch of a datetime (naive: UTC), rounded
    down, as pymongo encodes it."""
    if value.utcoffset() is not None:
        value = value - value.utcoffset()
    return calendar.timegm(value.timetuple()) * 1000 + value.microsecond // 1000


class UtcDatetime:
    """One BSON datetime: `millis` since 1970-01-01T00:00:00Z."""

    __slots__ = ("_millis",)

    def __init__(self, millis):
        if isinstance(millis, bool) or not isinstance(millis, int):
            raise TypeError("UtcDatetime needs an int, not %s"
                            % type(millis).__name__)
        if not INT64_MIN <= millis <= INT64_MAX:
            raise OverflowError("BSON datetime out of the int64 range: %d"
                                % millis)
        self._millis = int(millis)

    @classmethod
    def from_datetime(cls, value):
        return cls(datetime_to_millis(value))

    @property
    def millis(self):
        return self._millis

    def as_datetime(self):
        """The naive UTC datetime; OverflowError outside years 1 to 9999."""
        return _EPOCH + datetime.timedelta(milliseconds=self._millis)

    def __eq__(self, other):
        if isinstance(other, UtcDatetime):
            return self._millis == other._millis
        if isinstance(other, datetime.datetime):
            # Only naive datetimes (UTC by convention) compare equal, so
            # that equal values hash alike.
            return (other.utcoffset() is None and other.microsecond % 1000 == 0
                    and datetime_to_millis(other) == self._millis)
        return NotImplemented

    def __hash__(self):
        # Equal to a naive datetime means the same hash as that datetime.
        try:
            return hash(self.as_datetime())
        except OverflowError:
            return hash((UtcDatetime, self._millis))

    def _compare(self, other):
        if isinstance(other, UtcDatetime):
            return self._millis, other._millis
        if isinstance(other, datetime.datetime):
            # Compare in microseconds so that a finer datetime orders right.
            return self._millis * 1000, datetime_to_millis(other) * 1000 + (
                other.microsecond % 1000)
        return None

    def __lt__(self, other):
        pair = self._compare(other)
        return NotImplemented if pair is None else pair[0] < pair[1]

    def __le__(self, other):
        pair = self._compare(other)
        return NotImplemented if pair is None else pair[0] <= pair[1]

    def __gt__(self, other):
        pair = self._compare(other)
        return NotImplemented if pair is None else pair[0] > pair[1]

    def __ge__(self, other):
        pair = self._compare(other)
        return NotImplemented if pair is None else pair[0] >= pair[1]

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __reduce__(self):
        return (UtcDatetime, (self._millis,))

    def __repr__(self):
        return "UtcDatetime(%d)" % self._millis

    def __str__(self):
        try:
            return self.as_datetime().isoformat(timespec="milliseconds") + "Z"
        except OverflowError:
            return "%d ms since the epoch" % self._millis
