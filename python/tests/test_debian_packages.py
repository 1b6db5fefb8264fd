"""Every module that the Python code, the examples, the benchmark scripts and
the README's Python blocks import is either in Python's standard library,
the project's own, or provided by a Debian package that the test command
installs (tools/quickstart.sh). Read from the sources, not from what this
machine has, so a package installed by hand cannot hide a missing one."""
import ast
import re
import sys

# Debian's package for each third-party module the project may use; a
# module not listed here is looked for as python3-<name>.
DEBIAN_PACKAGE = {
    "dask": "python3-dask",
    "distributed": "python3-distributed",
    "matplotlib": "python3-matplotlib",
    "mpl_toolkits": "python3-matplotlib",
    "numpy": "python3-numpy",
    "pandas": "python3-pandas",
    "pybind11": "python3-pybind11",
    "pytest": "python3-pytest",
    "scipy": "python3-scipy",
}

# The project's own modules.
OWN_MODULES = {"nkfield", "conftest"}


def python_sources(source_dir):
    """(name, text) of every Python file and README block to check."""
    sources = []
    for folder in ("python", "examples", "bench"):
        for path in sorted((source_dir / folder).rglob("*")):
            if not path.is_file():
                continue
            text = path.read_text(errors="replace")
            if path.suffix == ".py" or text.startswith("#!/usr/bin/env python"):
                sources.append((str(path.relative_to(source_dir)), text))
    readme = (source_dir / "README.md").read_text()
    for number, block in enumerate(re.findall(r"```python\n(.*?)```", readme, flags=re.S)):
        sources.append((f"README.md, Python block {number + 1}", block))
    return sources


def imported_modules(text):
    """The top-level names of the modules a source imports."""
    names = set()
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
    return names


def installed_by_the_test_command(source_dir):
    """The Debian packages named in the quick start's package lists."""
    script = (source_dir / "tools" / "quickstart.sh").read_text()
    packages = set()
    for body in re.findall(r"packages\+?=\((.*?)\)", script, flags=re.S):
        packages.update(word for word in body.split() if not word.startswith("#"))
    return packages


def missing_packages(source_dir):
    """(source, module, package) for every import the install list lacks."""
    installed = installed_by_the_test_command(source_dir)
    local = {path.stem for folder in ("python", "examples", "bench")
             for path in (source_dir / folder).rglob("*.py")}
    missing = []
    for name, text in python_sources(source_dir):
        for module in sorted(imported_modules(text)):
            if module in sys.stdlib_module_names or module in OWN_MODULES or module in local:
                continue
            package = DEBIAN_PACKAGE.get(module, "python3-" + module.lower())
            if package not in installed:
                missing.append((name, module, package))
    return missing


def test_every_imported_module_is_installed_by_the_test_command(source_dir):
    assert installed_by_the_test_command(source_dir), "no package list found in quickstart.sh"
    missing = missing_packages(source_dir)
    assert not missing, "\n".join(
        f"{name} imports {module}: add the Debian package {package} to the "
        f"test packages of tools/quickstart.sh" for name, module, package in missing)


def test_the_check_finds_a_module_the_install_list_lacks(source_dir, tmp_path):
    for folder in ("python", "examples", "bench", "tools"):
        (tmp_path / folder).mkdir()
    (tmp_path / "tools" / "quickstart.sh").write_text(
        (source_dir / "tools" / "quickstart.sh").read_text())
    (tmp_path / "README.md").write_text("```python\nimport numpy\n```\n")
    (tmp_path / "examples" / "uses_scipy.py").write_text(
        "import os\nfrom scipy import integrate\nimport uses_scipy\n")
    assert missing_packages(tmp_path) == [
        ("examples/uses_scipy.py", "scipy", "python3-scipy")]
