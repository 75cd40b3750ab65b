// What the model is told about the built-in tools. The texts are sent exactly as
// written here, whatever the interface language.

#include "agent/fs_tools.h"

namespace agent {
namespace {

// Leaf of a parameter schema with a type and a description and nothing else. Defaults and upper
// limits such as "기본 2000" therefore exist only as prose, and changing one in a tool means editing
// the text here as well.
Json prop(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

// The type is fixed to "string" and the allowed values go into "enum" in the order given, so the
// model sees a closed set and need not pick it out of the description.
Json enum_prop(std::initializer_list<const char*> values, const char* description) {
  Json p = Json::object();
  p["type"] = "string";
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  p["enum"] = std::move(e);
  p["description"] = description;
  return p;
}

// Builds the object schema used both for a tool's whole parameter list and for nested items.
// Passing nullopt leaves the "required" key out altogether, which is not the same as passing an
// empty list, since that writes an empty array.
Json object(std::initializer_list<std::pair<const char*, Json>> properties,
            std::optional<std::initializer_list<const char*>> required) {
  Json o = Json::object();
  o["type"] = "object";
  Json props = Json::object();
  // Elements of an initializer list are const, so a nested schema is copied here and cannot be
  // moved out.
  for (const auto& [name, value] : properties) props[name] = value;
  o["properties"] = std::move(props);
  if (required) {
    Json r = Json::array();
    for (const char* name : *required) r.push_back(name);
    o["required"] = std::move(r);
  }
  return o;
}

// Each entry is a name, a description and a parameter schema. The names are also compared as
// literals in label_key, and several descriptions mention other tools by name, so renaming a tool
// here means changing those places too.
std::vector<ToolDef> build() {
  std::vector<ToolDef> d;
  // The result carries line numbers that are not part of the file, so the text tells the model to
  // strip them before it passes a piece as old_string to edit_file.
  d.push_back({"read_file",
               "파일을 줄번호 붙여 읽는다(`번호\\t내용`). 큰 파일은 offset(시작줄,1-based)+limit(최대 줄, 기본 2000)으로 나눠 읽는다. ⚠️ 줄번호는 메타데이터 — edit_file 의 old_string 에는 번호를 떼고 실제 내용만 넣어라.",
               object({{"path", prop("string", "상대경로")},
                       {"offset", prop("integer", "시작 줄(1-based, 선택)")},
                       {"limit", prop("integer", "읽을 최대 줄 수(기본 2000)")}},
                      {{"path"}})});
  // Both fields are required, but the call's label shows the path alone, so the content does not
  // end up in the tool line.
  d.push_back({"write_file", "파일을 생성/덮어쓴다",
               object({{"path", prop("string", "상대경로")}, {"content", prop("string", "내용")}},
                      {{"path", "content"}})});
  {
    // Written out by hand because prop would add a description, and the entries of edits carry
    // none for this flag.
    Json replace_all = Json::object();
    replace_all["type"] = "boolean";
    Json edits = Json::object();
    edits["type"] = "array";
    edits["description"] = "배치 모드: 여러 {old_string,new_string,replace_all?} 를 순서대로 적용";
    // Inside a batch entry both strings are mandatory, unlike at the top level, where they belong
    // to the single mode only.
    edits["items"] = object({{"old_string", prop("string", "기존")},
                             {"new_string", prop("string", "신규")},
                             {"replace_all", replace_all}},
                            {{"old_string", "new_string"}});
    // A call comes either with old_string and new_string or with edits. The schema does not
    // express that choice, so path is the one required field and the descriptions explain the two
    // modes.
    d.push_back({"edit_file",
                 "파일에서 old_string→new_string 치환. 기본은 **정확히 1곳**(여러 곳이면 모호 거부 — 더 구체적 문맥 또는 replace_all:true). old_string 은 파일과 정확히 일치해야 하니 먼저 read_file 로 확인(줄번호는 떼고). 한 파일을 여러 곳 고칠 땐 **edits[]** 배치로 한 번에 — 순차·원자적(하나라도 실패 시 아무것도 안 씀).",
                 object({{"path", prop("string", "상대경로")},
                         {"old_string", prop("string", "치환할 기존 문자열(단일 모드)")},
                         {"new_string", prop("string", "새 문자열(단일 모드)")},
                         {"replace_all", prop("boolean", "모든 매치 치환(기본 false)")},
                         {"edits", edits}},
                        {{"path"}})});
  }
  // With nullopt there is no "required" key, so a call without a path is valid.
  d.push_back({"list_dir", "디렉터리 목록", object({{"path", prop("string", "상대경로")}}, std::nullopt)});
  // The default timeout appears twice in different units, 120s in the description and 120000 in
  // the parameter, and both must change together. The maximum of 600000 is ten minutes.
  d.push_back({"bash",
               "프로젝트 루트에서 셸 명령 실행. 출력이 크면 head/tail 로 잘린다. 기본 120s 타임아웃(초과 시 강제 종료) — 개발서버 등 오래 도는 건 `명령 &` 로 백그라운드 실행하거나 timeout_ms 를 올려라. 파일 찾기는 bash 대신 grep/glob 우선.",
               object({{"command", prop("string", "실행할 셸 명령")},
                       {"timeout_ms", prop("integer", "타임아웃(ms, 기본 120000, 최대 600000)")}},
                      {{"command"}})});
  // Naming the regex dialect keeps the model from writing lookaheads that would be rejected. The
  // output modes are listed in the description and again in the enum, so a new mode has to go into
  // both.
  d.push_back({"grep",
               "정규식(RE2 — lookahead/lookbehind/backreference 미지원)으로 파일 내용 검색(gitignore 존중). output_mode 로 결과 형태를 고른다: content=`path:line:내용`(기본), files_with_matches=매치 파일 경로만(가볍게 훑기), count=파일별 매치 수. glob 로 파일을 좁히고(예 \"**/*.rs\"), ignore_case 로 대소문자 무시, context 로 매치 앞뒤 줄을 함께 본다.",
               object({{"pattern", prop("string", "정규식 패턴")},
                       {"path", prop("string", "검색 시작 하위경로(선택, 기본 루트)")},
                       {"glob", prop("string", "파일명 글롭 필터(선택, 예 **/*.ts)")},
                       {"output_mode", enum_prop({"content", "files_with_matches", "count"}, "결과 형태(기본 content)")},
                       {"ignore_case", prop("boolean", "대소문자 무시(기본 false)")},
                       {"context", prop("integer", "매치 앞뒤 문맥 줄 수(content 모드, 기본 0, 최대 10)")},
                       {"max_results", prop("integer", "최대 결과 수(기본 100)")}},
                      {{"pattern"}})});
  // Shares the parameter name max_results with grep, but the stated default is 200 here and 100
  // there.
  d.push_back({"glob", "글롭 패턴(예: **/*.rs)으로 파일 경로 찾기(gitignore 존중)",
               object({{"pattern", prop("string", "글롭 패턴")}, {"max_results", prop("integer", "최대(기본 200)")}},
                      {{"pattern"}})});
  // The numbers mirror search_with, which starts from 8 results and caps at 20. "auto" is not
  // compared there: it simply leaves the default order of both engines in place.
  d.push_back({"web_search",
               "웹 검색(엔진 결과 페이지 크롤링 — 키/API 없음). engine=auto 면 DuckDuckGo→Bing 순(중국 등 DDG 차단 지역은 Bing). 결과로 제목·URL·요약을 준다 — 자세한 내용은 그 URL 을 web_fetch 로 읽어라. 최신 정보·문서·노하우를 찾을 때 사용.",
               object({{"query", prop("string", "검색어")},
                       {"engine", enum_prop({"auto", "duckduckgo", "bing"}, "검색 엔진(기본 auto)")},
                       {"max_results", prop("integer", "최대 결과(기본 8, 최대 20)")}},
                      {{"query"}})});
  // The scheme rule and the address block described here are carried out in fetch_with. The size
  // in the text has to stay in step with kFetchBodyCap.
  d.push_back({"web_fetch",
               "URL 에 접속해 본문을 읽기 좋은 텍스트로 가져온다(HTML→텍스트). 문서·API 응답·검색 결과 페이지를 직접 읽을 때. http(s) 만, 사설/내부 주소는 차단, 5MB 캡.",
               object({{"url", prop("string", "가져올 http(s) URL")}}, {{"url"}})});
  // The text sends the model to read_file and then edit_file for tidying up, because this tool
  // takes a single note and has no parameter for removing one.
  d.push_back({"remember",
               "이 프로젝트에 대해 **기억할 중요한 사실**(규약·아키텍처 결정·빌드/실행법·함정 등)을 .brackwin/memory.md 에 저장. 다음 세션부터 자동으로 컨텍스트에 포함된다. ⚠️ 코드·git 에서 바로 알 수 있는 건 저장하지 말 것(비자명한 것만). 메모리가 길어지면 read_file 후 edit_file 로 정리하라.",
               object({{"note", prop("string", "기억할 한 줄(간결하게)")}}, {{"note"}})});
  d.push_back({"recall",
               "TRELVO(Trelvo) 의미검색 — **이전 세션에서 검증된 해결책·규약·함정**을 자연어로 회상한다. grep 과 달리 표현이 달라도 의미로 찾는다(예: '패닉 고치는 법', 'DB 타임아웃'). 비슷한 문제를 풀기 전 먼저 호출하면 과거 해결을 재사용할 수 있다. 결과는 곧바로 참고 가능한 메모리 목록. TRELVO 미설정 환경에선 조용히 비활성.",
               object({{"query", prop("string", "자연어 질의(무엇을 풀려 하나? 어떤 과거 해결을 찾나?)")},
                       {"k", prop("integer", "상위 결과 개수(기본 5, 최대 20)")}},
                      {{"query"}})});
  // The operation is a plain string whose choices are spelled out in its description, not an enum,
  // so the schema itself accepts other values. Line and character stay optional because only the
  // position-based operations use them.
  d.push_back({"lsp",
               "LSP(Language Server Protocol) 기반 시맨틱 코드 탐색. grep 대신 정확한 심볼 정보가 필요할 때 사용. 지원 연산: goToDefinition(정의 위치), findReferences(모든 참조), hover(타입·문서), documentSymbol(파일 내 심볼 목록), workspaceSymbol(전역 심볼 검색), goToImplementation(구현 찾기), prepareCallHierarchy·incomingCalls·outgoingCalls(호출 계층). filePath 는 절대경로, line·character 는 1-based. LSP 서버는 확장자 기반 자동 검출(rust-analyzer, typescript-language-server, pyright, gopls 등). 없으면 fallback 으로 grep/read 사용.",
               object({{"operation", prop("string", "LSP 연산: goToDefinition | findReferences | hover | documentSymbol | workspaceSymbol | goToImplementation | prepareCallHierarchy | incomingCalls | outgoingCalls")},
                       {"filePath", prop("string", "대상 파일 절대경로 (workspaceSymbol 제외하고 모두 필요)")},
                       {"line", prop("integer", "1-based 줄번호 (심볼 위치 연산에 필요)")},
                       {"character", prop("integer", "1-based 열번호 (심볼 위치 연산에 필요)")},
                       {"query", prop("string", "검색어 (workspaceSymbol 전용)")}},
                      {{"operation", "filePath"}})});
  // The languages are listed twice, in the description and under lang, and the two lists must stay
  // the same. lang is required along with the pattern.
  d.push_back({"astgrep",
               "AST(추상 구문 트리) 기반 구조적 코드 검색. 텍스트 grep 과 달리 코드 구조(함수·클래스·조건문 등)를 인식해 정확히 매칭. 패턴 문법: $NAME = 단일 노드 메타변수, $$$ = 0개 이상 연속 노드. 예) \"function $N($$$) { $$$ }\", \"fn $NAME($$$) -> $RET { $$$ }\", \"def $N($$$):\". 지원 언어: typescript, tsx, javascript, python, go, rust, bash, json, ruby, c, cpp, css, html, yaml, markdown. lang 파라미터로 대상 언어 지정 필수. 결과는 `파일:줄: 텍스트` 형태.",
               object({{"pattern", prop("string", "ast-grep 구조적 패턴. $NAME = 단일 노드, $$$ = 0개 이상. 예: \"console.log($$$)\", \"async function $F($$$) { $$$ }\" ")},
                       {"lang", prop("string", "대상 언어: typescript | tsx | javascript | python | go | rust | bash | json | ruby | c | cpp | css | html | yaml | markdown")},
                       {"path", prop("string", "검색 디렉터리 (기본: 프로젝트 루트)")}},
                      {{"pattern", "lang"}})});
  return d;
}

}  // namespace

// The first call runs build, and callers arriving at the same moment wait for it, because a local
// static is initialised exactly once.
std::vector<ToolDef> builtin_tool_defs() {
  // Built once; every caller gets a copy of its own.
  static const std::vector<ToolDef> defs = build();
  return defs;
}

}  // namespace agent
