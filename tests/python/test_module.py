import pytest

import vudezaza


def test_version_and_module_attributes():
    assert vudezaza.get_version() == "0.3.3"
    assert vudezaza.__doc__.startswith("Power-system simulation")
    assert not hasattr(vudezaza, "__version__")
    with pytest.raises(TypeError):
        vudezaza.get_version(1)
