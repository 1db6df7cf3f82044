// The ZEL desktop client's page-side API, for the service's web developers.
//
// Copy this file into the web project and include it in the compilation (tsconfig "include" or
// "files"); it needs no imports. In the client's window, the service's own pages get
// `window.__ZEL_IPC__` and `window.__ZEL_APP__`; in a browser tab neither is there:
//
//   const ipc = window.__ZEL_IPC__;
//   if (ipc) await ipc.invoke("plugin:zel-app|set_badge", { count: 3 });
//
// Every call's promise rejects with a string. Besides the texts listed with each command, any call
// may be refused with "Command <name> not allowed by ACL" (not the top frame of a service page in the
// window "main", or a command no page may call), "plugin <group> not found" or
// "Command <name> not found", and a missing or mistyped argument rejects with a text naming the key
// and the command: "invalid argument `count` of command set_badge: expected an integer from 0 to
// 4294967295, got the integer -1".

export {};

declare global {
  /** A JSON value, as commands receive and answer them. */
  type ZelJson = string | number | boolean | null | ZelJson[] | { [key: string]: ZelJson };

  /** The arguments of a command that reads none: leave them out or pass `{}`. */
  type ZelNoArgs = Record<string, never>;

  /**
   * A stream of messages from the client to the page, passed as a command's argument (it travels as
   * "__ZEL_CHANNEL__:<id>"). Messages arrive in the order they were sent, and none once the page has
   * navigated away.
   */
  interface ZelChannel<T = ZelJson> {
    /** This page's number for the channel, from 1. */
    readonly id: number;
    /** Called with each message, in order; null receives nothing. May be replaced at any time. */
    onmessage: ((message: T) => void) | null;
    /** Stops receiving: later messages are dropped. */
    close(): void;
    /** How the channel is sent inside a command's arguments. */
    toJSON(): string;
  }

  interface ZelChannelConstructor {
    /** A new channel; `onmessage` (anything but a function counts as none) receives its messages. */
    new <T = ZelJson>(onmessage?: ((message: T) => void) | null): ZelChannel<T>;
    readonly prototype: ZelChannel<ZelJson>;
  }

  /** The notification permission as the client reports it: it neither asks for nor reads it. */
  interface ZelNotificationPermission {
    notifications: "unknown";
  }

  /** Request headers and limits shared by the two updater commands. */
  interface ZelUpdateRequestArgs {
    /** Extra request headers, name to value. */
    headers?: { [name: string]: string };
    /**
     * Milliseconds for the whole request, 1 to 86400000 (a check otherwise takes at most 30 s, a
     * download 30 minutes). Either is given up after 60 s without data.
     */
    timeout?: number;
  }

  interface ZelUpdateCheckArgs extends ZelUpdateRequestArgs {
    /** Proxy address for the check and the download that follows it. */
    proxy?: string;
    /** Target key to look for in the manifest's `platforms` instead of the client's own. */
    target?: string;
  }

  /** A release newer than the running one, as `plugin:updater|check` offers it. */
  interface ZelUpdate {
    /** Names this offer for `plugin:updater|download_and_install`. */
    rid: number;
    /** The running version. */
    currentVersion: string;
    /** The offered version, without a leading "v". */
    version: string;
    /** The manifest's `pub_date`, when it has one. */
    date?: string;
    /** The manifest's `notes`, when it has them. */
    body?: string;
    /** The whole manifest. */
    rawJson: { [key: string]: ZelJson };
  }

  /** The progress of a download, in this order: Started, one Progress per received piece, Finished. */
  type ZelDownloadEvent =
    | {
        event: "Started";
        /** The announced size in bytes; null when the update host did not announce it. */
        data: { contentLength: number | null };
      }
    | {
        event: "Progress";
        /** The size of the piece just received, in bytes. */
        data: { chunkLength: number };
      }
    | { event: "Finished" };

  interface ZelDownloadArgs extends ZelUpdateRequestArgs {
    /** The `rid` of the check's answer; each offer can be downloaded once. */
    rid: number;
    /** Receives the download's progress. */
    onEvent: ZelChannel<ZelDownloadEvent>;
    /** Restarts the client into the new version once the answer has gone out. */
    restartAfterInstall?: boolean;
  }

  /** Every command a page may call: its arguments and the value its promise resolves with. */
  interface ZelCommands {
    /**
     * Shows a desktop notification; a click on it shows the window and opens `href`. Title and body
     * are cut to 120 and 200 characters. Rejects with "invalid href" unless `href` is a path of the
     * service ("/inbox/7"), and with "notifications are not available" without a notification service.
     */
    "plugin:zel-app|notify_desktop": { args: { title: string; body: string; href: string }; answer: null };
    /** The notification permission: always "unknown". */
    "plugin:zel-app|permission_status": { args: ZelNoArgs; answer: ZelNotificationPermission };
    /** Asks nothing of the user and answers as `permission_status`. */
    "plugin:zel-app|request_notification_permission": { args: ZelNoArgs; answer: ZelNotificationPermission };
    /** Opens the system's notification settings; rejects with the text of the failed start. */
    "plugin:zel-app|open_notification_settings": { args: ZelNoArgs; answer: null };
    /**
     * Sets the launcher badge: `count` is an integer from 0 to 4294967295; 0 removes the badge, larger
     * counts are shown up to 999.
     */
    "plugin:zel-app|set_badge": { args: { count: number }; answer: null };
    /** Shows the window and gives it the focus. */
    "plugin:zel-app|focus_window": { args: ZelNoArgs; answer: null };
    /** Turns start at login on or off; answers whether it is on now, or rejects with the error's text. */
    "plugin:zel-app|autostart_set": { args: { enabled: boolean }; answer: boolean };
    /** Whether start at login is on. */
    "plugin:zel-app|autostart_status": { args: ZelNoArgs; answer: boolean };
    /**
     * Opens an `https:` address in the system's browser. Rejects with "Not allowed to open url <url>"
     * for any other address, and with the opener's text when it cannot be started.
     */
    "plugin:opener|open_url": { args: { url: string }; answer: null };
    /**
     * Restarts the client with the same arguments, after the answer has gone out. When its executable
     * cannot be started again, nothing ends and the promise rejects with the reason.
     */
    "plugin:process|restart": { args: ZelNoArgs; answer: null };
    /** Asks the update host for a release newer than the running one; null when there is none. */
    "plugin:updater|check": { args: ZelUpdateCheckArgs; answer: ZelUpdate | null };
    /**
     * Downloads, verifies and installs the release a check offered, reporting progress to `onEvent`.
     * The new version runs from the next start (see `restartAfterInstall`); on any failure nothing is
     * installed and the promise rejects with the reason.
     */
    "plugin:updater|download_and_install": { args: ZelDownloadArgs; answer: null };
  }

  /** A command's name. */
  type ZelCommand = keyof ZelCommands;
  /** A command's arguments. */
  type ZelArgs<C extends ZelCommand> = ZelCommands[C]["args"];
  /** The value a command's promise resolves with. */
  type ZelAnswer<C extends ZelCommand> = ZelCommands[C]["answer"];

  /** The bridge to the client. */
  interface ZelIpc {
    /**
     * Calls a command with its named arguments (sent as JSON; leaving them out sends `{}`). Resolves
     * with the command's answer and rejects with a string.
     */
    invoke<C extends ZelCommand>(
      cmd: C,
      ...args: {} extends ZelArgs<C> ? [args?: ZelArgs<C>] : [args: ZelArgs<C>]
    ): Promise<ZelAnswer<C>>;
    /** Makes channels for commands that stream (`new Channel(onmessage)`). */
    readonly Channel: ZelChannelConstructor;
  }

  /** What the client tells the service's pages about itself. */
  interface ZelAppDescriptor {
    /** The client's version. */
    readonly version: string;
    /** The desktop it runs on. */
    readonly platform: "linux" | "macos";
  }

  interface Window {
    /** The bridge, defined before the page's own scripts run; absent in a browser tab. */
    readonly __ZEL_IPC__?: ZelIpc;
    /** The client's descriptor, on the service's https pages only; absent in a browser tab. */
    readonly __ZEL_APP__?: ZelAppDescriptor;
  }

  interface WindowEventMap {
    /**
     * Sent to the page every 45 seconds while the window is hidden, so that a page kept in the
     * background can catch up. A plain event with no detail.
     */
    "zel:native-wake": Event;
  }
}
