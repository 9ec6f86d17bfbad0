"""The layering check on small made-up trees: a target map and a `ninja -t deps` listing."""

import importlib.machinery
import importlib.util
import os
import unittest

_path = os.path.join(os.path.dirname(__file__), "..", "check-layering")
_loader = importlib.machinery.SourceFileLoader("check_layering", _path)
_spec = importlib.util.spec_from_loader("check_layering", _loader)
cl = importlib.util.module_from_spec(_spec)
_loader.exec_module(cl)

SRC = "/src"
BUILD = "/src/build/dev"

# base:   commons_result (header-only) <- commons_json <- commons_error
# domain: commons_problem -> commons_error
# desktop: qnly_ui -> commons_problem; qnly_ui links commons_json only privately
#          qnly_about -> commons_version
# tests:  commons_json_value_test -> commons_json, testkit_pki
BASE_MAP = """ROOT\t/src\t/src/build/dev
T\tcommons_result\tINTERFACE_LIBRARY\tcommons/result
T\tcommons_json\tSTATIC_LIBRARY\tcommons/json
S\tcommons_json\tcommons/json/value.cpp
L\tcommons_json\tcommons_result
I\tcommons_json\tcommons_result
T\tcommons_error\tSTATIC_LIBRARY\tcommons/error
S\tcommons_error\tcommons/error/error.cpp
L\tcommons_error\tcommons_json
I\tcommons_error\tcommons_json
T\tcommons_version\tINTERFACE_LIBRARY\tcommons/version
T\tcommons_problem\tSTATIC_LIBRARY\tcommons/qhub/problem
S\tcommons_problem\tcommons/qhub/problem/problem.cpp
L\tcommons_problem\tcommons_error
I\tcommons_problem\tcommons_error
T\tqnly_ui\tSTATIC_LIBRARY\tdesktop/ui
S\tqnly_ui\tdesktop/ui/ui.cpp
S\tqnly_ui\tdesktop/ui/parts/panel.cpp
L\tqnly_ui\tcommons_problem
L\tqnly_ui\tcommons_version
L\tqnly_ui\tfmt::fmt
I\tqnly_ui\tcommons_problem
I\tqnly_ui\tcommons_version
I\tqnly_ui\t$<LINK_ONLY:fmt::fmt>
T\tqnly_about\tSTATIC_LIBRARY\tdesktop/about
S\tqnly_about\tdesktop/about/about.cpp
L\tqnly_about\tcommons_version
I\tqnly_about\tcommons_version
T\tqnly_ui_tool\tEXECUTABLE\tdesktop/ui
S\tqnly_ui_tool\tdesktop/ui/tool/main.cpp
T\ttestkit_pki\tSTATIC_LIBRARY\ttestkit/pki
S\ttestkit_pki\ttestkit/pki/pki.cpp
L\ttestkit_pki\tcommons_error
I\ttestkit_pki\tcommons_error
T\tcommons_json_value_test\tEXECUTABLE\tcommons/json
S\tcommons_json_value_test\tcommons/json/tests/value_test.cpp
L\tcommons_json_value_test\tcommons_json
L\tcommons_json_value_test\ttestkit_pki
"""

# What each project file names in its #include lines.
FILES = {
    "commons/result/internal_error.hpp": "",
    "commons/json/value.hpp": '#include "commons/result/internal_error.hpp"\n',
    "commons/error/error.hpp": '#include "commons/json/value.hpp"\n',
    "commons/qhub/problem/problem.hpp": '#include "commons/error/error.hpp"\n',
    "commons/version/version.hpp": "",
    "commons/version/leaky.hpp": '#include "commons/qhub/problem/problem.hpp"\n',
    "desktop/ui/ui.hpp": '#include "commons/qhub/problem/problem.hpp"\n',
    "desktop/ui/parts/panel.hpp": "",
    "desktop/ui/tool/args.hpp": "",
    "testkit/pki/pki.hpp": '#include "commons/error/error.hpp"\n',
    "commons/json/tests/helpers.hpp": "",
    # generated, under the build folder
    "commons/version/include/commons/version/app_version.hpp": "",
}


def deps_listing(objects):
    """objects: [(object path, [project files, first the source])]"""
    out = []
    for obj, files in objects:
        out.append(f"{obj}: #deps {len(files) + 1}, deps mtime 1 (VALID)")
        for f in files:
            root = BUILD if f.startswith("commons/version/include/") or "/CMakeFiles/" in f else SRC
            out.append(f"    {root}/{f}")
        out.append("    /usr/include/c++/12/string")
        out.append("")
    return "\n".join(out)


def read_file(path):
    for root in (BUILD, SRC):
        rel = cl.rel_to(path, root)
        if rel is not None and rel in FILES:
            return FILES[rel]
        if rel is not None and (rel.endswith(".cpp") or rel in SOURCES):
            return SOURCES.get(rel, "")
    return None


SOURCES = {}


def check(objects, sources, layout_text=BASE_MAP):
    SOURCES.clear()
    SOURCES.update(sources)
    layout = cl.Layout.parse(layout_text)
    problems, _ = cl.check_includes(layout, cl.parse_deps(deps_listing(objects)), read_file)
    return problems


def inc(*headers):
    return "".join(f'#include "{h}"\n' for h in headers)


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        ui_obj = "desktop/ui/CMakeFiles/qnly_ui.dir/ui.cpp.o"
        ui = "desktop/ui/ui.cpp"
        cases = [
            ("own header and a transitive public dependency",
             [(ui_obj, [ui, "desktop/ui/ui.hpp", "commons/qhub/problem/problem.hpp", "commons/error/error.hpp",
                        "commons/json/value.hpp", "commons/result/internal_error.hpp"])],
             {ui: inc("desktop/ui/ui.hpp", "commons/json/value.hpp")}, []),
            ("header in a source subfolder belongs to the library",
             [(ui_obj, [ui, "desktop/ui/parts/panel.hpp"])], {ui: inc("parts/panel.hpp")}, []),
            ("generated header maps to the target of its mirrored folder",
             [(ui_obj, [ui, "commons/version/include/commons/version/app_version.hpp"])],
             {ui: inc("commons/version/app_version.hpp")}, []),
            ("a lower target naming a higher one's header",
             [("commons/json/CMakeFiles/commons_json.dir/value.cpp.o",
               ["commons/json/value.cpp", "commons/json/value.hpp", "commons/error/error.hpp"])],
             {"commons/json/value.cpp": inc("commons/json/value.hpp", "commons/error/error.hpp")},
             ["layering: commons_json includes commons/error/error.hpp (of commons_error) in commons/json/value.cpp, "
              "but does not depend on commons_error"]),
            ("a dependency's header that reaches further than its target declares",
             [("desktop/about/CMakeFiles/qnly_about.dir/about.cpp.o",
               ["desktop/about/about.cpp", "commons/version/leaky.hpp", "commons/qhub/problem/problem.hpp",
                "commons/error/error.hpp", "commons/json/value.hpp", "commons/result/internal_error.hpp"])],
             {"desktop/about/about.cpp": inc("commons/version/leaky.hpp")},
             ["layering: commons_version's header commons/version/leaky.hpp includes commons/qhub/problem/problem.hpp "
              "(of commons_problem), but commons_version does not depend on commons_problem "
              "(seen compiling desktop/about/about.cpp of qnly_about)"]),
            ("a test may use the testkit it links, and its own folder's helpers",
             [("commons/json/CMakeFiles/commons_json_value_test.dir/tests/value_test.cpp.o",
               ["commons/json/tests/value_test.cpp", "commons/json/tests/helpers.hpp", "testkit/pki/pki.hpp",
                "commons/error/error.hpp"])],
             {"commons/json/tests/value_test.cpp": inc("helpers.hpp", "testkit/pki/pki.hpp")}, []),
            ("an executable's own folder; its library's headers through no link are refused",
             [("desktop/ui/CMakeFiles/qnly_ui_tool.dir/tool/main.cpp.o",
               ["desktop/ui/tool/main.cpp", "desktop/ui/tool/args.hpp", "desktop/ui/ui.hpp",
                "commons/qhub/problem/problem.hpp"])],
             {"desktop/ui/tool/main.cpp": inc("args.hpp", "desktop/ui/ui.hpp")},
             ["layering: qnly_ui_tool includes desktop/ui/ui.hpp (of qnly_ui) in desktop/ui/tool/main.cpp, "
              "but does not depend on qnly_ui"]),
            ("system headers, unknown targets and other build folders are ignored",
             [("CMakeFiles/cmTC_1.dir/x.cpp.o", ["commons/error/error.hpp"]),
              ("commons/json/CMakeFiles/commons_json.dir/value.cpp.o", ["commons/json/value.cpp", "build/rel/x.hpp"])],
             {"commons/json/value.cpp": ""}, []),
        ]
        for name, objects, sources, expected in cases:
            with self.subTest(name):
                self.assertEqual(check(objects, sources), expected)

    def test_a_program_beside_a_folders_tests_owns_its_source(self):
        # A second program in a folder whose tests another executable links:
        # its own source is its own, not the folder library's.
        layout = BASE_MAP + ("T\tcommons_json_probe\tEXECUTABLE\tcommons/json\n"
                             "S\tcommons_json_probe\tcommons/json/tests/probe.cpp\n")
        probe = "commons/json/tests/probe.cpp"
        obj = "commons/json/CMakeFiles/commons_json_probe.dir/tests/probe.cpp.o"
        self.assertEqual(check([(obj, [probe])], {probe: ""}, layout), [])

    def test_a_unity_unit_of_a_program_beside_a_folders_library(self):
        # A unity build compiles the program's sources through a file of its
        # own under its CMakeFiles folder: that file is the program's, and a
        # header one of its sources may not read is still named with it.
        layout = BASE_MAP + ("T\tcommons_json_probe\tEXECUTABLE\tcommons/json\n"
                             "S\tcommons_json_probe\tcommons/json/tests/probe.cpp\n")
        probe = "commons/json/tests/probe.cpp"
        obj_dir = "commons/json/CMakeFiles/commons_json_probe.dir/"
        unity = obj_dir + "Unity/unity_0_cxx.cxx"
        obj = unity + ".o"
        self.assertEqual(check([(obj, [unity, probe])], {unity: inc(probe), probe: ""}, layout), [])
        self.assertEqual(
            check([(obj, [unity, probe, "desktop/ui/ui.hpp"])],
                  {unity: inc(probe), probe: inc("desktop/ui/ui.hpp")}, layout),
            ["layering: commons_json_probe includes desktop/ui/ui.hpp (of qnly_ui) in commons/json/tests/probe.cpp, "
             "but does not depend on qnly_ui"])

    def test_private_dependency_exposed_by_a_header(self):
        # commons_error links commons_json privately but names it in its header.
        text = BASE_MAP.replace("I\tcommons_error\tcommons_json\n", "I\tcommons_error\t$<LINK_ONLY:commons_json>\n")
        problems = check([("desktop/ui/CMakeFiles/qnly_ui.dir/ui.cpp.o",
                           ["desktop/ui/ui.cpp", "commons/error/error.hpp", "commons/json/value.hpp",
                            "commons/result/internal_error.hpp"])],
                         {"desktop/ui/ui.cpp": inc("commons/error/error.hpp")}, text)
        self.assertEqual(problems, [
            "layering: commons_error's header commons/error/error.hpp includes commons/json/value.hpp (of commons_json),"
            " but commons_error does not pass commons_json on to its users (seen compiling desktop/ui/ui.cpp of "
            "qnly_ui): link it PUBLIC",
        ])


# The hub client's floors: a domain record, the REST client above it and a
# service above that, each depending on the one below.
HUB_MAP = """T\tcommons_users\tSTATIC_LIBRARY\tcommons/users
S\tcommons_users\tcommons/users/users.cpp
L\tcommons_users\tcommons_json
T\tcommons_qhub_rest\tSTATIC_LIBRARY\tcommons/qhub/rest
S\tcommons_qhub_rest\tcommons/qhub/rest/exchange.cpp
L\tcommons_qhub_rest\tcommons_problem
L\tcommons_qhub_rest\tcommons_users
T\tcommons_deployment\tSTATIC_LIBRARY\tcommons/logic/service/deployment
S\tcommons_deployment\tcommons/logic/service/deployment/deploy_service.cpp
L\tcommons_deployment\tcommons_qhub_rest
T\tcommons_message\tSTATIC_LIBRARY\tcommons/qhub/message
S\tcommons_message\tcommons/qhub/message/ws_message.cpp
L\tcommons_message\tcommons_users
L\tqnly_ui\tcommons_deployment
"""


class GraphCheck(unittest.TestCase):
    def graph(self, extra, layout=BASE_MAP):
        return cl.check_graph(cl.Layout.parse(layout + extra))

    def test_cases(self):
        cases = [
            ("the base map is clean", "", []),
            ("base reaching up into the domain",
             "L\tcommons_error\tcommons_problem\n",
             ["floors: commons_error (commons base, commons/error) depends on commons_problem (hub wire records, "
              "commons/qhub/problem): dependencies run downward only",
              "floors: dependency cycle: commons_error -> commons_problem -> commons_error"]),
            ("a library using the testkit",
             "L\tqnly_ui\ttestkit_pki\n",
             ["floors: qnly_ui (desktop, desktop/ui) depends on testkit_pki (testkit/bench, testkit/pki): "
              "dependencies run downward only"]),
            ("the script core knows nothing of the rest",
             "T\tqlng\tSTATIC_LIBRARY\tqlng\nS\tqlng\tqlng/vm.cpp\nL\tqlng\tcommons_result\n",
             ["floors: qlng (qlng, qlng) depends on commons_result (commons base, commons/result): "
              "dependencies run downward only"]),
            ("tests may use anything", "L\tcommons_json_value_test\tqnly_ui\n", []),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.graph(extra), expected)

    def test_hub_client_floors(self):
        cases = [
            ("the hub map is clean: a message above the domain records it carries", "", []),
            ("a hub wire record using a domain record",
             "L\tcommons_problem\tcommons_users\n",
             ["floors: commons_problem (hub wire records, commons/qhub/problem) depends on commons_users "
              "(commons domain, commons/users): dependencies run downward only"]),
            ("a domain record calling the hub client",
             "L\tcommons_users\tcommons_qhub_rest\n",
             ["floors: commons_users (commons domain, commons/users) depends on commons_qhub_rest (hub client, "
              "commons/qhub/rest): dependencies run downward only",
              "floors: dependency cycle: commons_qhub_rest -> commons_users -> commons_qhub_rest"]),
            ("the hub client using a service that calls it",
             "L\tcommons_qhub_rest\tcommons_deployment\n",
             ["floors: commons_qhub_rest (hub client, commons/qhub/rest) depends on commons_deployment "
              "(hub services, commons/logic/service/deployment): dependencies run downward only",
              "floors: dependency cycle: commons_deployment -> commons_qhub_rest -> commons_deployment"]),
            ("another service calling the hub client",
             "T\tcommons_modes_service\tSTATIC_LIBRARY\tcommons/logic_config/modes/service\n"
             "S\tcommons_modes_service\tcommons/logic_config/modes/service/mode.cpp\n"
             "L\tcommons_modes_service\tcommons_qhub_rest\n", []),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.graph(extra, BASE_MAP + HUB_MAP), expected)


if __name__ == "__main__":
    unittest.main()
