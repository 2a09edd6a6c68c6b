"""Hostile arguments at the module's edge: thread limits, paths, sizes and objects that are not arrays."""

import numpy as np
import pytest

import varnoth
from conftest import noise


@pytest.mark.parametrize("limit", [10**7, 2**31 - 1])
def test_huge_thread_limits_are_bounded(limit):
    try:
        varnoth.set_thread_limit(limit)
        assert 1 <= varnoth.get_thread_limit() < 10**7
        image = noise(300, 300, 3)
        assert np.array_equal(varnoth.stretch(image), varnoth.stretch(image.copy()))
    finally:
        varnoth.set_thread_limit(0)
