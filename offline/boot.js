(() => {
  let pending = false;
  let timer = null;
  let waited = 0;
  const status = document.getElementById("status");
  const detail = document.getElementById("detail");
  const retry = document.getElementById("retry");
  const offlineDetail = detail.textContent;

  function target() {
    const boot = window.__ZEL_BOOT__;
    return boot && typeof boot.target === "string" && boot.target !== "" ? boot.target : null;
  }

  // The probe the document started with: the first attempt takes it, or drops it when offline;
  // every probe is asked through the handover's `ask`.
  const boot = window.__ZEL_BOOT__;
  let early = boot && boot.probe instanceof Promise ? boot.probe : null;
  const state = boot && typeof boot.state === "string" ? boot.state : "connect";

  // Cannot connect: tried again by itself, 5 s after the first failure, then twice as long each
  // time up to 5 minutes; at once on Retry, the network's return and the machine's wake.
  function tryAgainLater() {
    clearTimeout(timer);
    const wait = Math.min(waited === 0 ? 5000 : waited * 2, 300000);
    waited = wait;
    timer = setTimeout(connect, wait);
  }

  function cannotConnect() {
    document.title = "ZEL — 연결할 수 없습니다";
    status.textContent = "ZEL에 연결할 수 없습니다";
    detail.textContent = offlineDetail;
    detail.hidden = false;
    retry.hidden = false;
    pending = false;
    tryAgainLater();
  }

  // The page stopped working more often than it is brought back by itself: the user decides.
  function stopped() {
    document.title = "ZEL — 페이지가 멈췄습니다";
    status.textContent = "ZEL 페이지가 작동을 멈췄습니다";
    detail.textContent = "다시 시도를 누르면 페이지를 다시 엽니다.";
    detail.hidden = false;
    retry.hidden = false;
  }

  function connect() {
    clearTimeout(timer);
    timer = null;
    const started = early;
    early = null;
    const to = target();
    if (!to || !navigator.onLine || pending) {
      if (!pending) cannotConnect();
      return;
    }
    pending = true;
    document.title = "ZEL — 연결 중";
    status.textContent = "ZEL에 연결하는 중…";
    detail.hidden = true;
    retry.hidden = true;
    (started || boot.ask())
      .then(() => location.replace(to))
      .catch(cannotConnect);
  }

  // Only a wait for the next attempt is cut short by a wake: a stopped page waits for the user.
  function wake() {
    if (timer !== null) connect();
  }

  retry.addEventListener("click", connect);
  window.addEventListener("online", wake);
  window.addEventListener("zel:native-wake", wake);
  const navigation = performance.getEntriesByType("navigation")[0];
  const reloaded = navigation !== undefined && navigation.type === "reload";
  if (state === "stopped" && !reloaded) {
    stopped();
  } else if (state === "unreachable" && !reloaded) {
    cannotConnect();
  } else {
    connect();
  }
})();
