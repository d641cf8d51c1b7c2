"""The library's failures as one exception, with its codes (QUENTAR_E_* of quentar.h)."""

from __future__ import annotations

import enum
from typing import Union


class Code(enum.IntEnum):
    """A failure's code: the QUENTAR_E_* numbers of quentar.h (OK is 0)."""

    OK = 0
    INVALID_ARGUMENT = 1
    NOT_FOUND = 2
    NOT_AN_ARCHIVE = 3
    INVALID_ARCHIVE = 4
    CUT_SHORT = 5
    BUSY = 6
    PERMISSION_DENIED = 7
    ALREADY_EXISTS = 8
    TABLES_FULL = 9
    TOO_LARGE = 10
    CHANGED = 11
    READ_FAILED = 12
    WRITE_FAILED = 13
    DAMAGED = 14
    UNSUPPORTED = 15
    REFUSED = 16
    INTERRUPTED = 17
    OUT_OF_MEMORY = 18


class Error(Exception):
    """A call of the library failed.

    ``code`` is its QUENTAR_E_* number (a :class:`Code` where this module knows the number, a
    plain int for one a newer library added); ``message`` is the library's own text, naming the
    file or entry concerned (one or more lines). ``str(error)`` is the message.
    """

    code: Union[Code, int]
    message: str

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        try:
            self.code = Code(code)
        except ValueError:
            self.code = code
        self.message = message

    @property
    def code_text(self) -> str:
        """The code in the library's words ("not found", ...)."""
        from . import _native

        text: bytes = _native.library().quentar_code_text(int(self.code))
        return text.decode("utf-8", "replace")

    def __reduce__(self) -> tuple[type, tuple[int, str]]:
        return (type(self), (int(self.code), self.message))

    def __repr__(self) -> str:
        name = self.code.name if isinstance(self.code, Code) else str(self.code)
        return f"quentar.Error({name}, {self.message!r})"
