# SPDX-License-Identifier: Apache-2.0
"""setuptools' build backend, with the setup script in apps/python/ rather than
beside pyproject.toml."""

from setuptools import build_meta


class _Backend(build_meta._BuildMetaBackend):  # noqa: SLF001 (setuptools' own backend class)
    def run_setup(self, setup_script="setup.py"):
        super().run_setup("apps/python/setup.py")


_backend = _Backend()
get_requires_for_build_wheel = _backend.get_requires_for_build_wheel
get_requires_for_build_sdist = _backend.get_requires_for_build_sdist
prepare_metadata_for_build_wheel = _backend.prepare_metadata_for_build_wheel
build_wheel = _backend.build_wheel
build_sdist = _backend.build_sdist
