# SPDX-License-Identifier: Apache-2.0
"""Builds the package for pip with the project's own CMake build: the
extension, the filter module, the renderers and the host libraries, all in
the package folder (MASS11_PYTHON_WHEEL), where the extension finds them.
Run from the checkout's top folder (pip does, through pyproject.toml)."""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.abspath(os.getcwd())


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(mass11filter VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        staging = os.path.abspath(os.path.join(self.build_temp, "staging"))
        package = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # Configured afresh each time, so that no option of an earlier build
        # sticks; what is already compiled is kept.
        if os.path.exists(os.path.join(build, "CMakeCache.txt")):
            os.remove(os.path.join(build, "CMakeCache.txt"))
        subprocess.check_call(
            ["cmake", "-S", ROOT, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
             "-DMASS11_BUILD_TESTS=OFF", "-DMASS11_BUILD_BENCH=OFF", "-DMASS11_PYTHON=ON",
             "-DMASS11_PYTHON_WHEEL=ON", f"-DPython_EXECUTABLE={sys.executable}",
             f"-DCMAKE_INSTALL_PREFIX={staging}",
             # e.g. CMAKE_ARGS="-DMASS11_ODT=OFF -DMASS11_PDF=OFF" without their libraries
             *shlex.split(os.environ.get("CMAKE_ARGS", ""))]
        )
        subprocess.check_call(["cmake", "--build", build, "--target", "mass11filter_python"])
        shutil.rmtree(staging, ignore_errors=True)  # nothing of an earlier build's set
        subprocess.check_call(["cmake", "--install", build, "--component", "python"])
        os.makedirs(package, exist_ok=True)
        for name in os.listdir(package):  # an earlier build's libraries
            if ".so" in name or name.startswith("mass11-reference."):
                os.remove(os.path.join(package, name))
        installed = os.path.join(staging, "mass11filter")
        names = os.listdir(installed)
        # A library comes once, under the name it is loaded by (libtessik.so.1),
        # not also under the file name that name links to.
        linked = {os.readlink(os.path.join(installed, n)) for n in names
                  if os.path.islink(os.path.join(installed, n))}
        for name in names:
            if name not in linked:
                shutil.copy2(os.path.join(installed, name), package, follow_symlinks=True)


os.makedirs("build-pip", exist_ok=True)
setup(
    name="mass11filter",
    version=version(),
    description="Read Mass 11 word-processing documents: text, HTML, Markdown, pandoc, ODT, PDF",
    python_requires=">=3.9",
    packages=["mass11filter", "mass11filter.batch"],
    package_dir={"": "apps/python"},
    package_data={"mass11filter": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("mass11filter._mass11filter", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Everything the build makes stays in a folder of its own, beside the
    # CMake builds and ignored as they are.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
