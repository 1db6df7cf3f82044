#include "window/context_menu.hpp"

#include "url/url.hpp"

namespace zel::window {

namespace {

// What the client does with one of the engine's entries: the name the log gives it and the label it
// is shown with. No label: the entry goes (a second window, a duplicate of a click or of the
// client's own entry, text of the engine's own language); an empty one keeps the engine's.
struct EntryRule {
  const char* name;
  const char* label;
};

EntryRule rule_of(ContextEntry entry) {
  switch (entry) {
    case ContextEntry::OpenLink:
      return {"open-link", nullptr};  // a click does the same
    case ContextEntry::OpenInNewWindow:
      return {"open-in-new-window", nullptr};
    case ContextEntry::CopyLinkAddress:
      return {"engine-copy-link", nullptr};  // the client's own copy entry replaces it
    case ContextEntry::Download:
      return {"download", nullptr};  // a link's target is saved by a click, under the download rules
    case ContextEntry::Inspect:
      return {"inspect", "요소 검사"};
    case ContextEntry::Separator:
      return {"separator", ""};
    case ContextEntry::GoBack:
      return {"back", "뒤로"};
    case ContextEntry::GoForward:
      return {"forward", "앞으로"};
    case ContextEntry::Stop:
      return {"stop", "중지"};
    case ContextEntry::Reload:
      return {"reload", "새로 고침"};
    case ContextEntry::Copy:
      return {"copy", "복사"};
    case ContextEntry::Cut:
      return {"cut", "잘라내기"};
    case ContextEntry::Paste:
      return {"paste", "붙여넣기"};
    case ContextEntry::PastePlainText:
      return {"paste-plain-text", "서식 없이 붙여넣기"};
    case ContextEntry::Delete:
      return {"delete", "삭제"};
    case ContextEntry::SelectAll:
      return {"select-all", "모두 선택"};
    case ContextEntry::InsertEmoji:
      return {"insert-emoji", "이모지 넣기"};
    case ContextEntry::SpellingGuess:
      return {"spelling-guess", ""};  // the word itself
    case ContextEntry::NoGuesses:
      return {"no-guesses", "추천 단어 없음"};
    case ContextEntry::IgnoreSpelling:
      return {"ignore-spelling", "맞춤법 무시"};
    case ContextEntry::LearnSpelling:
      return {"learn-spelling", "사전에 추가"};
    case ContextEntry::IgnoreGrammar:
      return {"ignore-grammar", "문법 무시"};
    case ContextEntry::CopyImage:
      return {"copy-image", "이미지 복사"};
    case ContextEntry::CopyImageAddress:
      return {"copy-image-address", "이미지 주소 복사"};
    case ContextEntry::SaveImage:
      return {"save-image", "이미지 저장"};
    case ContextEntry::CopyVideoAddress:
      return {"copy-video-address", "동영상 주소 복사"};
    case ContextEntry::CopyAudioAddress:
      return {"copy-audio-address", "오디오 주소 복사"};
    case ContextEntry::SaveVideo:
      return {"save-video", "동영상 저장"};
    case ContextEntry::SaveAudio:
      return {"save-audio", "오디오 저장"};
    case ContextEntry::Play:
      return {"play", "재생"};
    case ContextEntry::Pause:
      return {"pause", "일시 정지"};
    case ContextEntry::Mute:
      return {"mute", "음소거"};
    case ContextEntry::Fullscreen:
      return {"fullscreen", "전체 화면"};
    case ContextEntry::Other:
      break;
  }
  return {"other", nullptr};
}

bool opens_outside(const std::string& link) {
  auto parsed = url::parse(link);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// A separator stays only between two entries that stay: none first, last or twice in a row once
// entries have gone. The one before the client's own entries is the shell's.
void drop_loose_separators(const std::vector<ContextEntry>& entries, std::vector<bool>& keep) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;  // a kept separator with no kept entry after it yet
  bool entry_before = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!keep[i]) continue;
    if (entries[i] != ContextEntry::Separator) {
      entry_before = true;
      open = kNone;
    } else if (!entry_before || open != kNone) {
      keep[i] = false;
    } else {
      open = i;
    }
  }
  if (open != kNone) keep[open] = false;
}

}  // namespace

ContextMenuPlan context_menu_plan(const ContextMenuRequest& request) {
  ContextMenuPlan plan;
  for (ContextEntry entry : request.entries) {
    const EntryRule rule = rule_of(entry);
    plan.keep.push_back(rule.label != nullptr);
    plan.labels.emplace_back(rule.label != nullptr ? rule.label : "");
  }
  drop_loose_separators(request.entries, plan.keep);
  if (request.link_url.empty()) return plan;
  if (opens_outside(request.link_url))
    plan.added.push_back({kOpenInBrowserItem, "브라우저에서 열기", "", true});
  plan.added.push_back({kCopyLinkItem, "링크 주소 복사", "", true});
  return plan;
}

std::function<ContextMenuPlan(const ContextMenuRequest&)> make_context_menu_handler(base::DiagnosticLog log) {
  return [log = std::move(log)](const ContextMenuRequest& request) {
    ContextMenuPlan plan = context_menu_plan(request);
    std::string shown;
    auto add = [&shown](const std::string& name) { shown += (shown.empty() ? "" : ",") + name; };
    for (const MenuItem& item : plan.added) add(item.id);
    for (std::size_t i = 0; i < request.entries.size(); ++i) {
      if (plan.keep[i]) add(rule_of(request.entries[i]).name);
    }
    base::log_event(log, "CONTEXT_MENU entries=" + shown);
    return plan;
  };
}

std::function<void(const std::string&, const std::string&)> make_context_item_handler(NavigationContext c) {
  return [c = std::move(c)](const std::string& item, const std::string& link) {
    // The link comes in afresh with the chosen item, so its scheme is tested again before it is
    // opened externally.
    if (item == kOpenInBrowserItem && opens_outside(link)) {
      open_external(link, *c.guard, c.opener, c.log);
    } else if (item == kCopyLinkItem && !link.empty()) {
      c.app.shell->copy_to_clipboard(link);
    }
  };
}

}  // namespace zel::window
