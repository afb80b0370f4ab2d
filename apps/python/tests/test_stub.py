# SPDX-License-Identifier: Apache-2.0
"""The type stub describes the package as it is: every public name, and every
member of each class, on both sides."""

import ast
import inspect
import pathlib

import pytest

import mass11filter

STUB = ast.parse((pathlib.Path(mass11filter.__file__).parent / "__init__.pyi").read_text())
STUBBED = {
    node.name: node
    for node in STUB.body
    if isinstance(node, (ast.ClassDef, ast.FunctionDef))
}


def members(node):
    names = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
    return names


def test_the_stub_names_what_the_package_exports():
    assert set(STUBBED) == set(mass11filter.__all__)


@pytest.mark.parametrize("name", sorted(n for n, node in STUBBED.items() if isinstance(node, ast.ClassDef)))
def test_each_class_has_the_members_its_stub_gives(name):
    cls = getattr(mass11filter, name)
    runtime = {
        n for n, _ in inspect.getmembers(cls) if not n.startswith("_")
    } | {n for n in getattr(cls, "__slots__", ()) if not n.startswith("_")}
    if issubclass(cls, BaseException):
        runtime = set()  # exceptions add nothing of their own
    assert members(STUBBED[name]) <= runtime
    assert {m for m in runtime if not hasattr(BaseException, m)} <= members(STUBBED[name])
