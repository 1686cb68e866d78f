// Put before a bench's test script: its report to the test start and the page's probes.
"use strict";
const report = (message) => window.webkit.messageHandlers.lumivaneTest.postMessage(JSON.stringify(message));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));
