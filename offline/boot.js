(() => {
  let pending = false;
  const status = document.getElementById("status");
  const detail = document.getElementById("detail");
  const retry = document.getElementById("retry");

  function target() {
    const boot = window.__ZEL_BOOT__;
    return boot && typeof boot.target === "string" && boot.target !== "" ? boot.target : null;
  }

  // The probe the document started with: the first attempt takes it, or drops it when offline;
  // every probe is asked through the handover's `ask`.
  const boot = window.__ZEL_BOOT__;
  let early = boot && boot.probe instanceof Promise ? boot.probe : null;

  function cannotConnect() {
    document.title = "ZEL — 연결할 수 없습니다";
    status.textContent = "ZEL에 연결할 수 없습니다";
    detail.hidden = false;
    retry.hidden = false;
    pending = false;
  }

  function connect() {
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

  retry.addEventListener("click", connect);
  window.addEventListener("online", connect);
  connect();
})();
